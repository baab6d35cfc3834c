/*
 * Turns the command tail into one request, and answers the requests that end the process at once.
 * read_options() first takes a dry run's option off the front, then looks at what is left: an
 * option word decides the request, anything else becomes the address in upper case. answer()
 * prints on the console channel, which has to be open by then, and leaves through end_run().
 */
#include "options.hpp"

#include "../rt/command_tail.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "dvxku_version.hpp"
#include "run_channels.hpp"
#include "steps.hpp"

namespace dvx {

namespace {

#if DVXKU_GERMAN_USAGE
// DOS: German, as DVXKU.TXT and the reports are, in code page 437 bytes,
// and no wider than 78 columns, so that no DOS screen wraps it.
constexpr const char* usage_lines[] = {
    "Aufruf: DVXKU [/N] [ADRESSE | ALL]    oder    DVXKU /C",
    "",
    "Sucht die Benutzer dieser Mailbox in USERS.DVX und schreibt DVXKU.IMP, je",
    "Benutzer eine Zeile \"setuser RUFZEICHEN forward HEIMAT\" zum Einlesen.",
    "",
    "  DVXKU           die Adresse der Mailbox aus der Zeile BOXADDRESS in INIT.DVX",
    "  DVXKU ADRESSE   die Benutzer mit der Heimat-Mailbox ADRESSE (DVXKU Q1BOX)",
    "  DVXKU ALL       alle Benutzer, die eine Heimat-Mailbox haben",
    "",
    "Im Verzeichnis der Mailbox starten. Liest INIT.DVX (nur ohne ADRESSE) und",
    "USERS.DVX (fehlt sie, wird sie leer angelegt) und ersetzt DVXKU.IMP.",
    "",
    "ERRORLEVEL: 0 fertig, DVXKU.IMP ist vollst\x84ndig; 1 Start gescheitert (DOS",
    "\x84lter als 2.10, ungeeigneter Rechner); 2 unbekannte Option; jeder andere: die",
    "Nummer der Meldung (53 Datei nicht gefunden, 61 Platte voll, 70 gesperrt ...).",
    "",
    "Optionen: /N, -N, --DRY-RUN  die Importzeilen auf den Bildschirm, keine Datei",
    "geschrieben oder angelegt;  /C, -C, --CHECK  eine \x9A"
    "bersicht \x81"
    "ber USERS.DVX,",
    "keine Datei geschrieben;  /?, /H, -?, -H, --HELP  dieser Text;  -V, --VERSION",
    "die Version. Ausf\x81hrlich: DVXKU.TXT",
};
#else
// Linux and Windows: plain ASCII, so that it reads alike on any terminal,
// and no wider than 78 columns. Its last line names each build's guide.
constexpr const char* usage_lines[] = {
    "Usage: dvxku [-n] [ADDRESS | ALL]    or    dvxku -c",
    "",
    "Finds the users of this mailbox in users.dvx and writes dvxku.imp, one line",
    "\"setuser CALL forward HOME\" for each of them, for the mailbox to import.",
    "",
    "  dvxku           this mailbox's address, from the BOXADDRESS line of init.dvx",
    "  dvxku ADDRESS   the users whose home mailbox is ADDRESS (dvxku Q1BOX)",
    "  dvxku ALL       every user who has a home mailbox",
    "",
    "Run it in the mailbox's directory. It reads init.dvx (only without ADDRESS)",
    "and users.dvx (created empty when missing), and replaces dvxku.imp.",
    "",
    "Exit status: 0 done, dvxku.imp is complete; 1 start-up failure (DOS older",
    "than 2.10, unfit machine); 2 unknown option; any other: the run failed with",
    "the report of that number (53 file not found, 61 disk full, 70 in use, ...).",
    "",
    "Options: -n, --dry-run, /N  the import lines to the screen, no file written",
    "or created;  -c, --check, /C  a summary of users.dvx, no file written;",
    "-h, --help, -?, /?, /H  this text;  -V, --version  the version.",
    "Documentation: man dvxku on Linux, README.TXT on Windows.",
};
#endif

// Spelled in upper case: the word is compared after upper-casing, so that
// /h and -v serve as well.
constexpr const char* help_forms[] = {"-H", "--HELP", "-?", "/?", "/H"};
// There is no /V among these, so a tail of /V ends as an unknown option.
constexpr const char* version_forms[] = {"-V", "--VERSION"};
// Looked for ahead of the other forms and taken off the tail, because an address may follow.
constexpr const char* dry_run_forms[] = {"-N", "--DRY-RUN", "/N"};
constexpr const char* check_forms[] = {"-C", "--CHECK", "/C"};

// N is deduced from each list, so a form can be added without a count to keep in step.
template <int N>
bool is_one_of(const Text& word, const char* const (&forms)[N]) {
  for (const char* form : forms) {
    // Length and bytes must both agree: -NX is not taken for -N.
    if (word == Text::constant(form)) return true;
  }
  return false;
}

void print_line(const Text& text) {
  begin_print(console_channel);
  print_text(text, PrintEnding::end_of_line);
}

// The tail up to its first blank.
Text first_word(const Text& tail) {
  // n counts the bytes before the blank while at() counts from 1, so n + 1 is the next byte to
  // look at: "-N Q1BOX" stops at n = 2. A tail without a blank comes back whole.
  int16_t n = 0;
  while (n < tail.length() && tail.at(static_cast<int16_t>(n + 1)) != ' ') ++n;
  return left_part(tail, n);
}

bool is_option(const Text& tail) {
  // An empty tail has no first byte for at(1) to read.
  if (tail.empty()) return false;
  const uint8_t first = tail.at(1);
  return first == '-' || first == '/';
}

}  // namespace

Options read_options() {
  Options options;
  mark_step(step::read_options);
  Text typed = command_tail();
  if (is_option(typed) && is_one_of(upper_case(first_word(typed)), dry_run_forms)) {
    options.dry_run = true;
    // Steps over the word and the blanks behind it. For "-n  q1box" with two blanks n goes from 2
    // to 4, and the last 9 - 4 = 5 bytes stay. A lone "-n" leaves an empty tail, which asks for
    // the address in init.dvx.
    int16_t n = first_word(typed).length();
    while (n < typed.length() && typed.at(static_cast<int16_t>(n + 1)) == ' ') ++n;
    typed = right_part(typed, static_cast<int16_t>(typed.length() - n));
  }
  // Reached after a dry run's option too, so "-n --help" still gives the usage. The dry run's
  // forms are not looked for again: "-n -n" is a usage error that names the second -n.
  if (is_option(typed)) {
    Text word = first_word(typed);
    const Text upper = upper_case(word);
    if (is_one_of(upper, help_forms)) {
      options.request = Request::help;
    } else if (is_one_of(upper, version_forms)) {
      options.request = Request::version;
    } else if (is_one_of(upper, check_forms)) {
      options.request = Request::check;
    } else {
      options.request = Request::usage_error;
      // Moving hands over the bytes without taking another block. The comparisons above used
      // upper, so the word is still spelled as it was typed.
      options.word = static_cast<Text&&>(word);
    }
    // Whatever follows the option word is ignored, and the address stays empty.
    return options;
  }
  mark_step(step::take_command_tail);
  options.address = upper_case(typed);
  return options;
}

void answer(const Options& options) {
  if (options.request == Request::help) {
    for (const char* line : usage_lines) print_line(Text::constant(line));
    // Does not return, so the tests below see only the other requests.
    end_run();
  }
  if (options.request == Request::version) {
    print_line(Text::constant("dvxku " DVXKU_VERSION));
    end_run();
  }
  const Text before = Text::constant("dvxku: unknown option ");
  const Text after = Text::constant("; dvxku --help shows the usage");
  begin_print(console_channel);
  print_text(before, PrintEnding::keep_position);
  print_text(options.word, PrintEnding::keep_position);
  print_text(after, PrintEnding::end_of_line);
  // The console got the message in three parts; usage_error_written takes it as one run of bytes,
  // so it is joined here, and line has to live until that call is over.
  const Text line = concatenate(concatenate(before, options.word), after);
  dos().usage_error_written(line.bytes(), static_cast<uint16_t>(line.length()));
  end_run(usage_error_status);
}

}  // namespace dvx
