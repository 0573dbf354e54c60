# The six global shortcuts over a fake registry.
target_sources(klipta_core_tests PRIVATE GlobalHotKeysTest.cpp)
