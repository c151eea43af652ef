#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace quillary::testing {

/// A process that holds an fcntl lock on `file`, as a running Thunderbird holds its profile's
/// .parentlock, until the object goes. fcntl locks belong to a process, so the test itself
/// cannot be the holder.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& file) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);  // so that the parent's close is the end of the pipe
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char done;
            (void)!::read(release_[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = '0';
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1') << "the child could not lock " << file;
        ::close(ready[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() {
        ::close(release_[1]);
        ::close(release_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

}  // namespace quillary::testing
