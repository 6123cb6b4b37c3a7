# kt_register_server(<shared library target>): after every build of the library,
# registers its classes (kt-regsvr runs its DllRegisterServer) into the build
# tree's own registry store, KT_BUILD_REGISTRY, never into the user's store.
#
# A server exports its four entry points and nothing else: hidden visibility keeps our own
# symbols in, and the version script also keeps in the standard library's template instances,
# which libstdc++ declares with default visibility. A server given MARKED_API (a device
# back-end module whose own controls tests and tools link against) also exports what its
# sources mark with PLATFORM_API.
function(kt_register_server target)
  if("MARKED_API" IN_LIST ARGN)
    set_property(GLOBAL APPEND PROPERTY KT_API_SERVER_TARGETS ${target})
  else()
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/server_exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/server_exports.map)
    # tests/exports_test.cpp checks every server's exports.
    set_property(GLOBAL APPEND PROPERTY KT_SERVER_TARGETS ${target})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env "KT_REGISTRY_DIR=${KT_BUILD_REGISTRY}"
            $<TARGET_FILE:kt-regsvr> $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in ${KT_BUILD_REGISTRY}"
    VERBATIM)
  add_dependencies(${target} kt-regsvr)
endfunction()
