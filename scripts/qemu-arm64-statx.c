// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// For arm64 programs run by qemu-user with a library prefix (scripts/qemu-arm64, which preloads
// this): qemu 7.2 looks the paths of open(), stat() and most other calls up in the prefix ROOT
// first, but not those of statx() and access()/faccessat(), so a program that asks those about a
// file of ROOT is told there is none (Qt asks them whether its plugin and QML folders exist, and
// finds none). These do what qemu does for the others: an absolute path that exists under ROOT
// (SCORIVA_QEMU_ROOT) is asked about there. Never part of the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *inRoot(const char *path, char *buffer)
{
    const char *root = getenv("SCORIVA_QEMU_ROOT");
    struct stat st;
    if (!path || path[0] != '/' || !root || !root[0])
        return path;
    if ((size_t)snprintf(buffer, PATH_MAX, "%s%s", root, path) >= PATH_MAX)
        return path;
    return fstatat(AT_FDCWD, buffer, &st, AT_SYMLINK_NOFOLLOW) == 0 ? buffer : path;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *result)
{
    static int (*next)(int, const char *, int, unsigned int, struct statx *);
    char buffer[PATH_MAX];
    if (!next)
        next = (int (*)(int, const char *, int, unsigned int, struct statx *))dlsym(RTLD_NEXT, "statx");
    return next(dirfd, inRoot(path, buffer), flags, mask, result);
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    static int (*next)(int, const char *, int, int);
    char buffer[PATH_MAX];
    if (!next)
        next = (int (*)(int, const char *, int, int))dlsym(RTLD_NEXT, "faccessat");
    return next(dirfd, inRoot(path, buffer), mode, flags);
}

int access(const char *path, int mode)
{
    return faccessat(AT_FDCWD, path, mode, 0);
}
