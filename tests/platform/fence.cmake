klipta_test(klipta_server_fence_x11_tests X11
    SOURCES
        ServerFenceX11Test.cpp
    LIBS
        klipta_platform
        Qt6::Widgets)
