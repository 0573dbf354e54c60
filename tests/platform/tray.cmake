# The colours an XEmbed system tray advertises.
target_sources(klipta_platform_tests PRIVATE SystemTrayColorsTest.cpp)
