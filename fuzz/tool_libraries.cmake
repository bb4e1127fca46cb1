# The tools' libraries for the fuzz targets of their readers. The fuzz build
# leaves the tools out, so their directories are added here, once, with
# whatever they build on (the shared tool code first, when the tree has it).
macro(cn_fuzz_tool_libraries)
  foreach(_cn_tool common protoc pack refserver bridge-end)
    set(_cn_tool_dir ${PROJECT_SOURCE_DIR}/tools/${_cn_tool})
    get_property(_cn_added GLOBAL PROPERTY CN_FUZZ_TOOL_${_cn_tool})
    if(EXISTS ${_cn_tool_dir}/CMakeLists.txt AND NOT _cn_added)
      set_property(GLOBAL PROPERTY CN_FUZZ_TOOL_${_cn_tool} TRUE)
      add_subdirectory(${_cn_tool_dir} ${PROJECT_BINARY_DIR}/tools/${_cn_tool})
    endif()
  endforeach()
endmacro()
