# The padded mode draws its random bytes from the platform's system source.
target_link_libraries(cn_crypto PUBLIC cn_platform)
