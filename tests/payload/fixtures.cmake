# Fixtures of the payload tests: data files and cabinets made at build time, resource-only modules
# whose resources are payload layouts, and a small tmpfs for the full-disk case.
set(payload_fixture_dir ${CMAKE_BINARY_DIR}/bin/payload-fixtures)
set(payload_fixture_files archive.bin setup.bin second.bin one.cab read_only.cab two.cab
    damaged.cab damaged_first_of_two.cab empty.cab continued_to_next.cab continued_from_previous.cab
    no_folder.cab folder_beyond.cab declared_larger.cab reserved.cab)
list(TRANSFORM payload_fixture_files PREPEND ${payload_fixture_dir}/
     OUTPUT_VARIABLE payload_fixture_outputs)
add_custom_command(
  OUTPUT ${payload_fixture_outputs}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/payload/make_fixtures.py ${payload_fixture_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/payload/make_fixtures.py
  COMMENT "Making the payload test cabinets")
add_custom_target(payload_fixture_files DEPENDS ${payload_fixture_outputs})
add_dependencies(payload_tests payload_fixture_files)

# Links planted where the installer must not write: Wine follows a Unix link as Windows follows a
# symbolic link, and Wine 8 cannot make a file link itself. The tests write and remove the
# targets; the dangling link's target must never appear.
set(link_fixture_dir ${CMAKE_BINARY_DIR}/bin/link-fixtures)
file(MAKE_DIRECTORY ${link_fixture_dir})
foreach(link output-link cabinet-link output-dangling-link)
  file(CREATE_LINK ${link}-target ${link_fixture_dir}/${link} SYMBOLIC)
endforeach()

# One resource-only DLL per layout; the tests load them as data files.
file(GLOB payload_module_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/payload/modules/*.rc)
foreach(script ${payload_module_scripts})
  get_filename_component(name ${script} NAME_WE)
  add_library(payload_module_${name} MODULE ${script}
              ${CMAKE_CURRENT_SOURCE_DIR}/payload/modules/entry.c)
  set_target_properties(payload_module_${name} PROPERTIES OUTPUT_NAME ${name} PREFIX ""
                        LINKER_LANGUAGE C LIBRARY_OUTPUT_DIRECTORY ${payload_fixture_dir})
  # windres finds the files a script names through the include path.
  target_include_directories(payload_module_${name} PRIVATE ${payload_fixture_dir})
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${payload_fixture_outputs}")
  target_link_options(payload_module_${name} PRIVATE -nostdlib -Wl,-e,ResourceModuleEntry -s)
  add_dependencies(payload_module_${name} payload_fixture_files)
  add_dependencies(payload_tests payload_module_${name})
endforeach()
target_compile_definitions(payload_tests PRIVATE
                           PAYLOAD_TMPFS_DIR="${CMAKE_BINARY_DIR}/payload-tmpfs")

# A 1 MiB tmpfs for writing past the end of a real disk; mounting needs root on the Linux side, so
# these run as plain commands, not under Wine. Without it the full-disk test skips.
add_test(NAME payload_tmpfs_mount
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/payload/tmpfs.sh mount ${CMAKE_BINARY_DIR}/payload-tmpfs)
add_test(NAME payload_tmpfs_unmount
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/payload/tmpfs.sh unmount ${CMAKE_BINARY_DIR}/payload-tmpfs)
set_tests_properties(payload_tmpfs_mount PROPERTIES FIXTURES_SETUP payload_tmpfs)
set_tests_properties(payload_tmpfs_unmount PROPERTIES FIXTURES_CLEANUP payload_tmpfs)
# Every payload case needs the tmpfs; add_folder_tests attaches the fixture to the cases it
# discovers.
set(folder_fixtures_required payload_tmpfs)
