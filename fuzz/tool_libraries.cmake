# The tools' libraries for the fuzz targets of their readers. The fuzz build
# leaves the tools out, so their directories are added here, once each, with
# whatever they build on (the shared tool code first).
macro(cn_fuzz_tool_libraries)
  foreach(_cn_tool common protoc pack refserver bridge-end)
    get_property(_cn_added GLOBAL PROPERTY CN_FUZZ_TOOL_${_cn_tool})
    if(NOT _cn_added)
      set_property(GLOBAL PROPERTY CN_FUZZ_TOOL_${_cn_tool} TRUE)
      add_subdirectory(${PROJECT_SOURCE_DIR}/tools/${_cn_tool} ${PROJECT_BINARY_DIR}/tools/${_cn_tool})
    endif()
  endforeach()
endmacro()
