# The CLI's JSON documents are built by app/cli/json_output.cpp, tested here
# without running the program.
target_link_libraries(test_cli PRIVATE cli_json)
# The desktop program's single-instance lock, held by a test while commands run.
target_link_libraries(test_cli PRIVATE platform)
# The tool's data commands on a full disk: a small tmpfs in a private mount namespace.
add_test(NAME cli_full_disk COMMAND bash ${CMAKE_SOURCE_DIR}/tests/integration/full_disk_test.sh $<TARGET_FILE:velmar>
                                     $<TARGET_FILE:vlmp-testd>)
set_tests_properties(cli_full_disk PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 120 LABELS integration
                     SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
