# Moving files named by their bytes to the home trash.
target_sources(klipta_platform_tests PRIVATE FileTrashTest.cpp)
