#include "key_prompt.hpp"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace dvx {

namespace {

// The key prompt puts the terminal into raw mode. Every signal that would
// end the process meanwhile (a kill from outside, a hangup, a timer, the
// real-time signals; the keyboard sends none while ISIG is off) must leave
// the terminal as it was found, or the shell is left without echo and line
// editing: the handler gives the modes back, then lets the signal end the
// process as it would have, so that the exit status still tells which one
// it was. A signal that stops the process (Ctrl-Z from the shell's job
// control, SIGTSTP from outside; SIGTTIN and SIGTTOU in the background)
// gives the modes back too and stops; SIGCONT puts the prompt's raw mode
// back, as full-screen programs do, once the process has the terminal
// again. Signals that are ignored stay ignored: SIGINT is while break
// checking is off, as it is at the prompt, SIGPIPE and SIGXFSZ are all the
// run, and so is a SIGHUP under nohup. SIGKILL and SIGSTOP cannot be
// caught: after a SIGKILL at the prompt, `stty sane` gives the terminal
// back.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Room for those, the real-time signals and SIGCONT.
constexpr size_t max_guarded = 128;

// What the handlers need; set before they are installed, read only by them.
int raw_terminal = -1;
struct termios terminal_modes {};
struct termios raw_modes {};
volatile sig_atomic_t raw_now = 0;
struct sigaction stop_guard {};

// Whether the process may change the terminal's modes now. On its
// controlling terminal only from the foreground: in the background the modes
// are the shell's. A terminal that is not the controlling one (the tool run
// by setsid, or given another terminal as input) has no foreground, and
// tcgetpgrp refuses it with ENOTTY: there the modes are the tool's to change
// and to give back at any time. The one rule serves both the taking and the
// giving back, so that modes taken are always given back.
bool owns_terminal() {
  const int kept_errno = errno;
  const pid_t foreground = ::tcgetpgrp(raw_terminal);
  const bool owns = foreground >= 0 ? foreground == ::getpgrp() : errno == ENOTTY;
  errno = kept_errno;
  return owns;
}

void give_back_terminal() {
  const int kept_errno = errno;
  if (raw_now != 0 && owns_terminal()) ::tcsetattr(raw_terminal, TCSANOW, &terminal_modes);
  raw_now = 0;
  errno = kept_errno;
}

void take_terminal_again() {
  const int kept_errno = errno;
  if (raw_now == 0 && owns_terminal() && ::tcsetattr(raw_terminal, TCSANOW, &raw_modes) == 0) {
    raw_now = 1;
  }
  errno = kept_errno;
}

void act_as_by_default(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

void give_back_terminal_and_end(int signal_number) {
  give_back_terminal();
  act_as_by_default(signal_number);
}

void give_back_terminal_and_stop(int signal_number) {
  give_back_terminal();
  act_as_by_default(signal_number);  // stopped here until continued
  ::sigaction(signal_number, &stop_guard, nullptr);
  take_terminal_again();
}

void on_continue(int) {
  take_terminal_again();
}

// Every signal the prompt guards, with the handler for it.
struct Guarded {
  int signal_number;
  void (*handler)(int);
};

size_t guarded_signals(Guarded (&out)[max_guarded]) {
  size_t n = 0;
  for (int s : ending_signals) out[n++] = {s, give_back_terminal_and_end};
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX && n < max_guarded - 4; ++s) {
    out[n++] = {s, give_back_terminal_and_end};
  }
#endif
  for (int s : stopping_signals) out[n++] = {s, give_back_terminal_and_stop};
  out[n++] = {SIGCONT, on_continue};
  return n;
}

}  // namespace

void wait_for_key_on_terminal(int input_fd) {
  struct termios kept {};
  if (::tcgetattr(input_fd, &kept) != 0) return;
  struct termios raw = kept;
  // Any key counts, Ctrl-C included, as it does for DOS.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_terminal = input_fd;
  terminal_modes = kept;
  raw_modes = raw;
  raw_now = 0;

  Guarded guards[max_guarded];
  const size_t count = guarded_signals(guards);
  // While one handler runs, the others wait: the modes are given back once.
  sigset_t all_guarded;
  sigemptyset(&all_guarded);
  for (size_t i = 0; i < count; ++i) sigaddset(&all_guarded, guards[i].signal_number);
  struct sigaction previous[max_guarded] = {};
  bool taken[max_guarded] = {};
  for (size_t i = 0; i < count; ++i) {
    if (::sigaction(guards[i].signal_number, nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction guard {};
    guard.sa_handler = guards[i].handler;
    guard.sa_mask = all_guarded;
    if (guards[i].handler == give_back_terminal_and_stop) stop_guard = guard;
    taken[i] = ::sigaction(guards[i].signal_number, &guard, nullptr) == 0;
  }

  // Keys typed before the prompt are not the answer. The flag comes first:
  // a signal the moment the modes change gives them back all the same. In
  // the background the change stops the process (SIGTTOU) until it is
  // brought to the foreground, which puts the raw mode in place.
  raw_now = 1;
  int set;
  do {
    set = ::tcsetattr(input_fd, TCSAFLUSH, &raw);
  } while (set != 0 && errno == EINTR);
  if (set != 0) raw_now = 0;
  uint8_t key;
  ssize_t n;
  do {
    n = ::read(input_fd, &key, 1);
  } while (n < 0 && errno == EINTR);
  sigset_t unblocked;
  ::sigprocmask(SIG_BLOCK, &all_guarded, &unblocked);
  if (raw_now != 0 && owns_terminal()) ::tcsetattr(input_fd, TCSAFLUSH, &kept);
  raw_now = 0;
  for (size_t i = 0; i < count; ++i) {
    if (taken[i]) ::sigaction(guards[i].signal_number, &previous[i], nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}

}  // namespace dvx
