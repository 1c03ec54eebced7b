# One library of ours: headers for its users under public/, its implementation (and private
# headers) under private/, one folder per area in each. Sources are collected by pattern so
# that adding a module needs no edit here.
#
#   kalvren_library(NAME kalvren_core PUBLIC_LINKS Qt5::Core ... PRIVATE_LINKS ...)
function(kalvren_library)
  cmake_parse_arguments(LIB "" "NAME" "PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/private/*.cpp ${dir}/private/*.h ${dir}/private/*.ui
    ${dir}/public/*.h)
  add_library(${LIB_NAME} STATIC ${sources})
  # moc must look again whenever the set of files changes, not only when a known file does:
  # a changed list drops moc's time stamp so the next build scans every header.
  string(REPLACE ";" "\n" file_list "${sources}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${LIB_NAME}-files.txt)
  set(previous_list "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous_list)
  endif()
  if(NOT "${previous_list}" STREQUAL "${file_list}")
    file(WRITE ${list_file} "${file_list}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${LIB_NAME}_autogen/timestamp)
  endif()
  target_include_directories(${LIB_NAME} PUBLIC ${dir}/public PRIVATE ${dir}/private)
  target_link_libraries(${LIB_NAME} PUBLIC ${LIB_PUBLIC_LINKS} PRIVATE ${LIB_PRIVATE_LINKS})
  kalvren_warnings(${LIB_NAME})
  if(KALVREN_SANITIZE)
    target_compile_options(${LIB_NAME} PRIVATE ${KALVREN_SANITIZER_FLAGS})
  endif()
  # Tests and benchmarks may reach a library's private parts.
  set_property(GLOBAL APPEND PROPERTY KALVREN_LIBRARIES ${LIB_NAME})
endfunction()
