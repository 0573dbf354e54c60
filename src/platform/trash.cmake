# Moving a file given as the file system's bytes to the user's trash (the
# gallery's files may have names that are no UTF-8).
target_sources(klipta_platform PRIVATE
    FileTrash.cpp
    FileTrash.h)
