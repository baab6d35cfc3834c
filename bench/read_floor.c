/* The benchmark's floor: dvxku's job done with the least work, read() in large
 * blocks and one large buffer for each output, so that the tool's time has a
 * fair yardstick. Usage: read_floor AUTHOR ADDRESS, in the mailbox directory;
 * it takes whole records only, fewer than 10,000,000 (status 2 otherwise). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define RECORD 512
#define CALL_OFFSET 0
#define HOME_OFFSET 22
#define TAKEN 6
/* A multiple of the record, so that a block holds whole records. */
#define READ_BLOCK (256 * 1024)
#define OUT_BLOCK (256 * 1024)
/* The first count whose printed form is no longer plain digits. */
#define PLAIN_COUNT_LIMIT 10000000L

struct output {
  int fd;
  const char* name;
  char* bytes;
  size_t used;
};

static char block[READ_BLOCK];
static char console_bytes[OUT_BLOCK], import_bytes[OUT_BLOCK];
static struct output console = {1, "standard output", console_bytes, 0};
static struct output import = {-1, "dvxku.imp", import_bytes, 0};

static void fail(const char* what, const char* name) {
  fprintf(stderr, "read_floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void flush(struct output* o) {
  size_t done = 0;
  while (done < o->used) {
    ssize_t n = write(o->fd, o->bytes + done, o->used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write", o->name);
    done += (size_t)n;
  }
  o->used = 0;
}

static void put(struct output* o, const void* bytes, size_t n) {
  if (o->used + n > OUT_BLOCK) flush(o);
  memcpy(o->bytes + o->used, bytes, n);
  o->used += n;
}

static void put_text(struct output* o, const char* text) {
  put(o, text, strlen(text));
}

/* A whole number as the tool prints it: a blank for the sign, the digits and
 * a blank after them. */
static void put_number(struct output* o, long value) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = ' ';
  do {
    *--p = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  *--p = ' ';
  put(o, p, (size_t)(digits + sizeof digits - p));
}

/* The length of a field's value once cut at its first "." or NUL, unless that
 * byte comes first. */
static size_t trimmed(const char* field, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    if (field[k] == '.' || field[k] == '\0') return k > 0 ? k : length;
  }
  return length;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_floor AUTHOR ADDRESS\n");
    return 2;
  }
  char address[TAKEN + 1];
  size_t given = strlen(argv[2]);
  size_t address_length = trimmed(argv[2], given);
  /* An address longer than a field never matches; the benchmark gives none. */
  if (address_length > TAKEN) {
    fprintf(stderr, "read_floor: an address of more than %d bytes\n", TAKEN);
    return 2;
  }
  for (size_t k = 0; k < address_length; ++k) {
    char c = argv[2][k];
    address[k] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
  address[address_length] = '\0';
  const int everyone = strcmp(address, "ALL") == 0;

  int users = open("users.dvx", O_RDONLY);
  if (users < 0) fail("cannot open", "users.dvx");
  struct stat about;
  if (fstat(users, &about) != 0) fail("cannot stat", "users.dvx");
  if (about.st_size % RECORD != 0 || about.st_size / RECORD >= PLAIN_COUNT_LIMIT) {
    fprintf(stderr, "read_floor: users.dvx must be whole records, fewer than %ld\n",
            PLAIN_COUNT_LIMIT);
    return 2;
  }
  const long count = (long)(about.st_size / RECORD);
  import.fd = open("dvxku.imp", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (import.fd < 0) fail("cannot open", "dvxku.imp");

  put_text(&console, "Dravix-Mailbox Kelbor-Updater V1.0 von ");
  put_text(&console, argv[1]);
  put_text(&console, "\r\n\r\nUsing mycall ");
  put(&console, address, address_length);
  put_text(&console, ".\r\n\r\n");

  /* The progress line's end, the same on every line, is made once. */
  char line_end_bytes[40];
  struct output line_end = {-1, "", line_end_bytes, 0};
  put_text(&line_end, "/");
  put_number(&line_end, count);
  put_text(&line_end, "    \r\n");

  long index = 0, written = 0;
  for (;;) {
    size_t filled = 0;
    while (filled < sizeof block) {
      ssize_t n = read(users, block + filled, sizeof block - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read", "users.dvx");
      if (n == 0) break;
      filled += (size_t)n;
    }
    if (filled == 0) break;
    for (const char* record = block; record + RECORD <= block + filled; record += RECORD) {
      ++index;
      const char* home = record + HOME_OFFSET;
      size_t home_length = trimmed(home, TAKEN);
      if (!everyone && (home_length != address_length || memcmp(home, address, home_length) != 0))
        continue;
      if (!everyone) {
        put_text(&console, " User-Eintrag ");
        put_number(&console, index);
        put(&console, line_end.bytes, line_end.used);
      }
      if (home_length == TAKEN && memcmp(home, "\0\0\0\0\0\0", TAKEN) == 0) continue;
      const char* call = record + CALL_OFFSET;
      put_text(&import, "setuser ");
      put(&import, call, trimmed(call, TAKEN));
      put_text(&import, " forward ");
      put(&import, home, home_length);
      put_text(&import, "\r\n");
      ++written;
    }
    if (filled < sizeof block) break;
  }
  if (index != count) {
    fprintf(stderr, "read_floor: users.dvx changed while it was read\n");
    return 1;
  }

  put_text(&console, "\r\n");
  put_number(&console, written);
  put_text(&console, "Users in ");
  put(&console, address, address_length);
  put_text(&console, "\r\n");
  flush(&import);
  flush(&console);
  if (close(import.fd) != 0) fail("cannot close", "dvxku.imp");
  return 0;
}
