# The synthetic pointer (XTest wheel notches and warps) that the scrolling
# capture scrolls other applications with, and its fake.
pkg_check_modules(XCB_XTEST_POINTER REQUIRED IMPORTED_TARGET xcb-xtest)

target_sources(klipta_platform PRIVATE
    SyntheticPointer.cpp
    SyntheticPointer.h)
target_link_libraries(klipta_platform PUBLIC PkgConfig::XCB_XTEST_POINTER)
target_sources(klipta_platform_fakes PRIVATE
    FakeSyntheticPointer.h)
