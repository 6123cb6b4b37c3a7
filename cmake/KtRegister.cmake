# kt_register_server(<shared library target>): after every build of the library,
# registers its classes (kt-regsvr runs its DllRegisterServer) into the build
# tree's own registry store, KT_BUILD_REGISTRY, never into the user's store.
function(kt_register_server target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env "KT_REGISTRY_DIR=${KT_BUILD_REGISTRY}"
            $<TARGET_FILE:kt-regsvr> $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in ${KT_BUILD_REGISTRY}"
    VERBATIM)
  add_dependencies(${target} kt-regsvr)
endfunction()
