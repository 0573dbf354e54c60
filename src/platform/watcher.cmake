# The folder watcher over inotify that the gallery follows its folder with,
# and the fake that unit tests drive.
target_sources(klipta_platform PRIVATE
    FolderWatcher.cpp
    FolderWatcher.h)
target_sources(klipta_platform_fakes PRIVATE
    FakeFolderWatcher.h)
