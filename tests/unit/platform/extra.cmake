# Included from the top-level test loop for tests/unit/platform: these tests
# need the Qt platform library, and two more ctest entries run the keyring
# tests in controlled environments.
target_link_libraries(test_${name} PRIVATE platform)
# Their environments are made by the two entries below.
set(unit_args --gtest_filter=-RealKeyring.*:NoKeyring.*)

# A real gnome-keyring in a private D-Bus session made by the script.
add_test(NAME keyring_real
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                 $<TARGET_FILE:test_platform> --gtest_filter=RealKeyring.*)
set_tests_properties(keyring_real PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV};VELMAR_REAL_KEYRING=1" TIMEOUT 120
    SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT} LABELS integration FAIL_REGULAR_EXPRESSION "${VELMAR_GTEST_NONE_RAN}")

# No session bus at all: the in-memory fallback and its one notice.
add_test(NAME keyring_none COMMAND test_platform --gtest_filter=NoKeyring.*)
set_tests_properties(keyring_none PROPERTIES
    ENVIRONMENT "${VELMAR_TEST_ENV};VELMAR_NO_KEYRING=1;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmar-no-bus"
    TIMEOUT 120 LABELS integration FAIL_REGULAR_EXPRESSION "${VELMAR_GTEST_NONE_RAN}")
