# Included from the top-level test loop for tests/unit/protocol: the Send /
# Receive integration runs against vlmp-testd live beside these unit tests.
include(${CMAKE_SOURCE_DIR}/tests/integration/transfer.cmake)
add_dependencies(test_${name} vlmp-testd)
# The same runs against an independent VLMP server written in Python.
add_test(NAME transfer_interop
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                 bash ${CMAKE_SOURCE_DIR}/tests/interop/vlmp_interop_test.sh
                 $<TARGET_FILE:velmar> ${CMAKE_SOURCE_DIR}/tests/interop/vlmp_ref_server.py)
set_tests_properties(transfer_interop PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 120 LABELS integration
    SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
