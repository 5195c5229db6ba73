# One static library per subsystem folder; STEPS names the subfolders that
# hold one large step of it. Sources are globbed so that a new module is
# picked up without editing the folder's CMakeLists.txt.
function(vek_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK;STEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_step IN LISTS ARG_STEPS)
    file(GLOB _step_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_step}/*.cpp)
    list(APPEND _src ${_step_src})
  endforeach()
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    # A subsystem with no modules yet still gives its dependants a target.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()
