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

# A library that leaves a trace when it is loaded, planted where the cabinet library must not be
# taken from.
add_library(planted_cabinet SHARED ${CMAKE_CURRENT_SOURCE_DIR}/installer/fixtures/planted_cabinet.c)
set_target_properties(planted_cabinet PROPERTIES LINKER_LANGUAGE C PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_options(planted_cabinet PRIVATE -nostdlib -Wl,-e,PlantedEntry)
target_link_libraries(planted_cabinet PRIVATE kernel32)
add_dependencies(installer_tests planted_cabinet load_library)

# These run on the build machine, not under Wine.
add_test(NAME installer_executable_check
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/installer/check_executable.sh
                 $<TARGET_FILE:installer>)
add_test(NAME installer_resources_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/installer/check_resources.py
                 $<TARGET_FILE:installer>)
set_tests_properties(installer_resources_check PROPERTIES ENVIRONMENT ${python_tests_path})

# Installers packed with the stand-in setup program, for the end-to-end runs.
set(packages ${CMAKE_BINARY_DIR}/bin/packages)
set(sample_archive ${packages}/browser.packed.7z)
set(pack ${CMAKE_COMMAND} -E env BUILD_DIR=${CMAKE_BINARY_DIR}
    ${CMAKE_SOURCE_DIR}/tools/pack-installer --archive ${sample_archive})
add_custom_command(OUTPUT ${sample_archive}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${packages}
                   COMMAND ${CMAKE_COMMAND} -E echo "sample archive, never opened" > ${sample_archive})
# The stand-in setup cut after its headers: the builder takes it for a program, the loader cannot
# start it.
set(cut_setup ${packages}/setup_headers_only.bin)
add_custom_command(OUTPUT ${cut_setup}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${packages}
                   COMMAND head -c 1536 $<TARGET_FILE:fake_setup> > ${cut_setup}
                   DEPENDS fake_setup)
set(package_rows
    "install_bl.exe|--setup|$<TARGET_FILE:fake_setup>"
    "install_bl_short_names.exe|--setup|$<TARGET_FILE:fake_setup>|--archive-name|BROWSER"
    "install_bn.exe|--setup|$<TARGET_FILE:fake_setup>|--setup-type|BN|--setup-name|SETUP.EXE|--archive-type|BN|--previous-version|12.0.1"
    "update_b7.exe|--setup|$<TARGET_FILE:fake_setup>|--setup-type|B7|--setup-name|SETUP.UPDATE|--previous-version|11.0.5"
    "install_not_a_program.exe|--setup|${cut_setup}|--setup-type|BN|--setup-name|SETUP.EXE"
    "update_short_names.exe|--setup|$<TARGET_FILE:fake_setup>|--setup-type|B7|--setup-name|SETUP|--archive-name|BROWSER")
set(package_files)
foreach(row ${package_rows})
  string(REPLACE "|" ";" fields "${row}")
  list(POP_FRONT fields output)
  add_custom_command(OUTPUT ${packages}/${output}
                     COMMAND ${pack} --output ${packages}/${output} ${fields}
                     DEPENDS installer fake_setup ${sample_archive} ${cut_setup}
                             ${CMAKE_SOURCE_DIR}/tools/pack-installer
                     VERBATIM)
  list(APPEND package_files ${packages}/${output})
endforeach()
add_custom_target(end_to_end_packages DEPENDS ${package_files})
add_dependencies(installer_tests end_to_end_packages)

# The icon test loads the icon as a shell does.
target_link_libraries(installer_tests PRIVATE user32 gdi32)
