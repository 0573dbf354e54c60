# The grant record and the welcome window's progress.
target_sources(klipta_core_tests PRIVATE PermissionsTest.cpp WelcomeStateTest.cpp)
