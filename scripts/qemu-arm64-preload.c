// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// For arm64 programs run by qemu-user with a library prefix (scripts/qemu-arm64, which preloads
// this): qemu 7.2 looks the paths of open(), stat() and most other calls up in the prefix ROOT
// first, but not those of statx() and access()/faccessat(), so a program that asks those about a
// file of ROOT is told there is none (Qt asks them whether its plugin and QML folders exist, and
// finds none). These do what qemu does for the others: an absolute path that exists under ROOT
// (SCORIVA_QEMU_ROOT) is asked about there.
// And qemu 7.2 refuses clone(CLONE_PIDFD), which Qt's QProcess uses where waitid(P_PIDFD) tells it
// the kernel has process file descriptors: that question is answered "no" (ENOSYS), and QProcess
// starts its children with fork(), which qemu runs.
// And an arm64 program that starts another arm64 program would need binfmt_misc, which containers
// lack: execve() of an arm64 program starts it under qemu (SCORIVA_QEMU) with the same root and
// this helper, as scripts/qemu-arm64 does. Never part of the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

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

long syscall(long number, ...)
{
    static long (*next)(long, ...);
    long a[6];
    va_list arguments;
    va_start(arguments, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_waitid && a[0] == 3 /* P_PIDFD */) {
        errno = ENOSYS;
        return -1;
    }
    if (!next)
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Whether the file is an arm64 ELF program (e_machine EM_AARCH64, 183).
static int isArm64Program(const char *path)
{
    unsigned char header[20];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    return got == (ssize_t)sizeof header && memcmp(header, "\177ELF", 4) == 0 && header[18] == 183 && header[19] == 0;
}

int execve(const char *path, char *const argv[], char *const envp[])
{
    static int (*next)(const char *, char *const[], char *const[]);
    if (!next)
        next = (int (*)(const char *, char *const[], char *const[]))dlsym(RTLD_NEXT, "execve");
    const char *qemu = getenv("SCORIVA_QEMU");
    const char *root = getenv("SCORIVA_QEMU_ROOT");
    const char *preload = getenv("LD_PRELOAD");
    if (!qemu || !root || !preload || !isArm64Program(path))
        return next(path, argv, envp);
    static char preloadOption[PATH_MAX + 16], rootOption[PATH_MAX + 32], qemuOption[PATH_MAX + 16];
    snprintf(preloadOption, sizeof preloadOption, "LD_PRELOAD=%s", preload);
    snprintf(rootOption, sizeof rootOption, "SCORIVA_QEMU_ROOT=%s", root);
    snprintf(qemuOption, sizeof qemuOption, "SCORIVA_QEMU=%s", qemu);
    size_t count = 0;
    while (argv[count])
        ++count;
    char **arguments = calloc(count + 14, sizeof *arguments);
    if (!arguments) {
        errno = ENOMEM;
        return -1;
    }
    size_t n = 0;
    arguments[n++] = (char *)qemu;
    arguments[n++] = (char *)"-L";
    arguments[n++] = (char *)root;
    arguments[n++] = (char *)"-E";
    arguments[n++] = preloadOption;
    arguments[n++] = (char *)"-E";
    arguments[n++] = rootOption;
    arguments[n++] = (char *)"-E";
    arguments[n++] = qemuOption;
    arguments[n++] = (char *)"-0";
    arguments[n++] = count > 0 ? argv[0] : (char *)path;
    arguments[n++] = (char *)path;
    for (size_t i = 1; i < count; ++i)
        arguments[n++] = argv[i];
    arguments[n] = NULL;
    int result = next(qemu, arguments, envp);
    free(arguments);
    return result;
}

int execv(const char *path, char *const argv[])
{
    return execve(path, argv, environ);
}
