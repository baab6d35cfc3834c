"""A FUSE file system of one file whose reads fail in a range, for the
real-fault tests: a disk that cannot read part of users.dvx.

  python3 -m tests.e2e.faulty_fs BACKING MOUNTPOINT NAME BAD_START BAD_END [flush=ERROR] [stream]

Shows the file BACKING as MOUNTPOINT/NAME. A read that touches bytes
[BAD_START, BAD_END) fails with EIO, at once; every other read and every
write goes to BACKING. With flush=ERROR (an errno name such as ENOSPC) the
flush of every close of the file fails with it, as NFS, CIFS and FUSE report
a write-back that failed. With stream the file is a stream without end, as
FUSE serves one with direct_io: its length is that of BACKING, but a read
at any offset gets BACKING's bytes over and over. Runs in the foreground until it is unmounted (or
ended by SIGTERM, which unmounts it). Needs fusepy (Debian: python3-fusepy,
whose module is `fusepy`; elsewhere `fuse`), /dev/fuse and root.
"""
import errno
import os
import stat
import sys

try:
    import fusepy as fuse
except ImportError:
    import fuse


class FaultyFile(fuse.Operations):
    def __init__(self, backing, name, bad_start, bad_end, flush_error=0, stream=False):
        self.fd = os.open(backing, os.O_RDWR)
        self.path = "/" + name
        self.name = name
        self.bad = (bad_start, bad_end)
        self.flush_error = flush_error
        self.stream = os.pread(self.fd, os.fstat(self.fd).st_size, 0) if stream else None

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path != self.path:
            raise fuse.FuseOSError(errno.ENOENT)
        st = os.fstat(self.fd)
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": st.st_size,
                "st_mtime": st.st_mtime, "st_ctime": st.st_ctime, "st_atime": st.st_atime}

    def readdir(self, path, fh):
        return [".", "..", self.name]

    def open(self, path, flags):
        if path != self.path:
            raise fuse.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        if offset < self.bad[1] and offset + size > self.bad[0]:
            raise fuse.FuseOSError(errno.EIO)
        if self.stream:
            start = offset % len(self.stream)
            repeated = self.stream * (2 + size // len(self.stream))
            return repeated[start:start + size]
        return os.pread(self.fd, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(self.fd, data, offset)

    def truncate(self, path, length, fh=None):
        os.ftruncate(self.fd, length)

    def flush(self, path, fh):
        if self.flush_error:
            raise fuse.FuseOSError(self.flush_error)
        return 0

    def release(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return 0


def main():
    backing, mountpoint, name, start, end = sys.argv[1:6]
    options = sys.argv[6:]
    flush_error = 0
    for option in options:
        if option.startswith("flush="):
            flush_error = getattr(errno, option[len("flush="):])
    stream = "stream" in options
    how = {"direct_io": True} if stream else {}
    fuse.FUSE(FaultyFile(backing, name, int(start), int(end), flush_error, stream), mountpoint,
              foreground=True, nothreads=True, allow_other=True, **how)


if __name__ == "__main__":
    main()
