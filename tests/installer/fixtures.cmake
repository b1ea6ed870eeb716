# Resource-only modules, each carrying one shape of the previous-version resource.
file(GLOB previous_version_scripts CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/installer/fixtures/previous_version_*.rc)
foreach(script ${previous_version_scripts})
  get_filename_component(name ${script} NAME_WE)
  add_library(${name} SHARED ${script}
              ${CMAKE_CURRENT_SOURCE_DIR}/installer/fixtures/resource_module_entry.c)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_options(${name} PRIVATE -nostdlib -Wl,-e,ResourceModuleEntry)
  add_dependencies(installer_tests ${name})
endforeach()

# Runs on the build machine, not under Wine.
add_test(NAME installer_executable_check
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/installer/check_executable.sh
                 $<TARGET_FILE:installer>)
