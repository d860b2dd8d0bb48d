/* Test rig, preloaded into Wine's processes (wineserver and the program under test):
 *
 * - A pseudo-terminal has no modem lines, and Wine's serial layer fails whatever asks for
 *   them (WaitCommEvent, EscapeCommFunction). Here each pty descriptor keeps a modem-line
 *   word of its own for TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET, and every request that
 *   sets them is logged with its CLOCK_MONOTONIC time to the file named by KORVANE_MODEM_LOG:
 *       <seconds>.<nanoseconds> pid=<pid> fd=<fd> dtr=<0|1> rts=<0|1> lines=<hex>
 * - A pty whose far side has hung up answers TIOCMGET with EIO, as a pulled adapter's
 *   driver fails its calls.
 * - No open of a console device (char major 4, the ttyS lines among them, or 5:1) gets
 *   through: this machine's console sits on one.
 *
 * The table and the log are the process's own on purpose: the shim stands in for a kernel
 * driver, which keeps such state per device. Built with the host compiler. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 4096
/* What a line shows right after open: DTR and RTS up (as a kernel raises them), and the
 * far side's CTS, DSR and carrier present. */
#define FRESH_LINES (TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int words[MAX_FDS];
static unsigned char known[MAX_FDS];

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*close_fn)(int);

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static int is_pty(int fd)
{
    struct stat st;
    /* Unix98 pty slaves: majors 136 to 143. */
    return fd >= 0 && fd < MAX_FDS && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

static int hung_up(int fd)
{
    struct pollfd p = {fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

static void log_change(int fd, int word)
{
    const char* path = getenv("KORVANE_MODEM_LOG");
    if (!path || !*path)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    int n = snprintf(line, sizeof line, "%lld.%09ld pid=%d fd=%d dtr=%d rts=%d lines=%x\n", (long long)now.tv_sec,
                     now.tv_nsec, (int)getpid(), fd, !!(word & TIOCM_DTR), !!(word & TIOCM_RTS), (unsigned)word);
    open_fn real_open = (open_fn)next("open");
    int out = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    /* One write per line: lines of several processes never interleave in an O_APPEND file. */
    ssize_t written = write(out, line, (size_t)n);
    (void)written;
    ((close_fn)next("close"))(out);
}

static int modem_request(int fd, unsigned long request, int* bits)
{
    if (request == TIOCMGET && hung_up(fd)) {
        errno = EIO;
        return -1;
    }
    pthread_mutex_lock(&lock);
    if (!known[fd]) {
        known[fd] = 1;
        words[fd] = FRESH_LINES;
    }
    switch (request) {
    case TIOCMGET: *bits = words[fd]; break;
    case TIOCMBIS: words[fd] |= *bits & (TIOCM_DTR | TIOCM_RTS); break;
    case TIOCMBIC: words[fd] &= ~(*bits & (TIOCM_DTR | TIOCM_RTS)); break;
    case TIOCMSET: words[fd] = (words[fd] & ~(TIOCM_DTR | TIOCM_RTS)) | (*bits & (TIOCM_DTR | TIOCM_RTS)); break;
    }
    /* Every request that sets the lines is logged, changed or not: a pulse that starts
     * from a line already low still shows when it started. */
    if (request != TIOCMGET)
        log_change(fd, words[fd]);
    pthread_mutex_unlock(&lock);
    return 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) && is_pty(fd))
        return modem_request(fd, request, (int*)arg);
    return ((ioctl_fn)next("ioctl"))(fd, request, arg);
}

static int console_device(int dir, const char* path)
{
    struct stat st;
    if (fstatat(dir, path, &st, 0) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    unsigned ma = major(st.st_rdev), mi = minor(st.st_rdev);
    return ma == 4 || (ma == 5 && mi == 1);
}

static int refuse(const char* path)
{
    fprintf(stderr, "modem shim: refused to open console device %s\n", path);
    errno = EACCES;
    return -1;
}

static void forget(int fd)
{
    if (fd < 0 || fd >= MAX_FDS)
        return;
    pthread_mutex_lock(&lock);
    known[fd] = 0;
    pthread_mutex_unlock(&lock);
}

/* A new descriptor of a number that was a pty before starts from a fresh line. */
static int opened(int fd)
{
    forget(fd);
    return fd;
}

#define MODE_ARG(flags, mode)                                                                                          \
    mode_t mode = 0;                                                                                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                                             \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        mode = (mode_t)va_arg(args, int);                                                                              \
        va_end(args);                                                                                                  \
    }

int open(const char* path, int flags, ...)
{
    MODE_ARG(flags, mode)
    if (console_device(AT_FDCWD, path))
        return refuse(path);
    return opened(((open_fn)next("open"))(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    MODE_ARG(flags, mode)
    if (console_device(AT_FDCWD, path))
        return refuse(path);
    return opened(((open_fn)next("open64"))(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...)
{
    MODE_ARG(flags, mode)
    if (console_device(dir, path))
        return refuse(path);
    return opened(((openat_fn)next("openat"))(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...)
{
    MODE_ARG(flags, mode)
    if (console_device(dir, path))
        return refuse(path);
    return opened(((openat_fn)next("openat64"))(dir, path, flags, mode));
}

int __open_2(const char* path, int flags)
{
    if (console_device(AT_FDCWD, path))
        return refuse(path);
    return opened(((open_fn)next("open"))(path, flags));
}

int __open64_2(const char* path, int flags)
{
    if (console_device(AT_FDCWD, path))
        return refuse(path);
    return opened(((open_fn)next("open64"))(path, flags));
}

int close(int fd)
{
    forget(fd);
    return ((close_fn)next("close"))(fd);
}
