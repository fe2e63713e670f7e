# The velmar tool's backup and account-file commands, the archive checked by an
# independent reader and writer, in a private keyring session.
add_test(NAME backup_cli
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                 bash ${CMAKE_SOURCE_DIR}/tests/integration/backup_cli_test.sh $<TARGET_FILE:velmar>)
set_tests_properties(backup_cli PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 120
                     SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
