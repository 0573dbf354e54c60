# The inotify folder watcher, against the real file system.
target_sources(klipta_platform_tests PRIVATE FolderWatcherTest.cpp)
