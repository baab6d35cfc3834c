#include "errors.hpp"

namespace dvx {

namespace {

struct ErrorText {
  uint8_t number;
  const char* text;
};

// Code page 437: 0x81 is u-umlaut, 0x84 a-umlaut, 0x94 o-umlaut, 0x9A U-umlaut.
constexpr ErrorText error_texts[] = {
    {error::illegal_function_call, "Unzul\x84ssiger Funktionsaufruf"},
    {error::overflow,
     "\x9A"
     "berlauf"},
    {error::out_of_string_space, "Platz f\x81r Zeichenkette nicht ausreichend"},
    {error::device_timeout, "Laufzeitfehler am Ger\x84t"},
    {error::device_fault, "Ger\x84tefehler"},
    {error::out_of_paper, "Papier zu Ende"},
    {error::file_not_found, "Datei nicht gefunden"},
    {error::device_io_error, "Ger\x84te-E/A-Fehler"},
    {error::disk_full, "Diskette/Festplatte voll"},
    {error::input_past_end, "Eingabe nach Dateiende"},
    {error::too_many_files, "Zu viele Dateien"},
    {error::device_unavailable, "Ger\x84t nicht verf\x81gbar"},
    {error::permission_denied, "Zugriff nicht gestattet"},
    {error::disk_not_ready, "Diskette nicht bereit"},
    {error::disk_media_error, "Datentr\x84gerfehler"},
    {error::path_file_access_error, "Pfad-/Datei-Zugriffsfehler"},
    {error::path_not_found, "Pfad nicht gefunden"},
};

constexpr char startup_failure[] = "DOS 2.10 oder h\x94here Version erforderlich";

// ---------------------------------------------------------------------------
// Opening a disk file. A row per DOS error, a column per mode (sequential
// input, sequential output, random); the last row takes every other error.

constexpr uint8_t any_other = 0;

struct OpenRow {
  uint8_t dos_error;
  OpenAnswer by_mode[3];
};

constexpr OpenAnswer raise(uint8_t number) {
  return {OpenStep::raise, number};
}
constexpr OpenAnswer create{OpenStep::create, 0};
constexpr OpenAnswer next_access{OpenStep::next_access, 0};
constexpr OpenAnswer access_rule{OpenStep::access_rule, 0};

constexpr OpenRow first_open[] = {
    {dos_error::path_not_found,
     {raise(error::path_not_found), raise(error::path_not_found), raise(error::path_not_found)}},
    // A missing file is an error only where the tool reads it as text.
    {dos_error::file_not_found, {raise(error::file_not_found), create, create}},
    // Random mode settles for less: write-only, then read-only (a
    // read-only users.dvx is still read).
    {dos_error::access_denied, {access_rule, access_rule, next_access}},
    {any_other,
     {raise(error::file_not_found), raise(error::too_many_files),
      raise(error::path_file_access_error)}},
};

// The open right after a create: only a denial is judged as before.
constexpr OpenRow open_after_create[] = {
    {dos_error::access_denied, {access_rule, access_rule, next_access}},
    {dos_error::file_not_found,
     {raise(error::file_not_found), raise(error::file_not_found), raise(error::file_not_found)}},
    {any_other,
     {raise(error::file_not_found), raise(error::too_many_files),
      raise(error::path_file_access_error)}},
};

struct CreateRow {
  uint8_t dos_error;
  uint8_t by_mode[3];
};

// Access denied is not in this table: it depends on the DOS version and the
// extended error (create_failure_error).
constexpr CreateRow create_rows[] = {
    {dos_error::file_not_found,
     {error::file_not_found, error::file_not_found, error::file_not_found}},
    {any_other, {error::file_not_found, error::too_many_files, error::path_file_access_error}},
};

constexpr int column(ChannelMode mode) {
  return static_cast<int>(mode);
}

template <typename Row, int N>
const Row& row_for(const Row (&rows)[N], uint8_t dos_error) {
  for (const Row& r : rows) {
    if (r.dos_error == dos_error) return r;
  }
  return rows[N - 1];
}

// ---------------------------------------------------------------------------
// Critical errors. The first row that matches wins; a sharing or lock
// violation, told by the extended error, comes before them all.

enum class Device : uint8_t { any, disk, character };
constexpr uint8_t any_code = 0xFF;

struct CriticalRow {
  Device device;
  uint8_t code;
  uint8_t error;
};

constexpr CriticalRow critical_rows[] = {
    {Device::any, critical_code::write_protected, error::permission_denied},
    {Device::any, critical_code::unknown_unit, error::device_unavailable},
    {Device::any, critical_code::out_of_paper, error::out_of_paper},
    {Device::any, critical_code::write_fault, error::device_fault},
    {Device::disk, critical_code::not_ready, error::disk_not_ready},
    {Device::disk, critical_code::unknown_media, error::disk_media_error},
    {Device::disk, any_code, error::device_io_error},
    {Device::character, critical_code::not_ready, error::device_timeout},
    {Device::character, any_code, error::device_io_error},
};

bool is_sharing_or_lock_violation(uint8_t extended) {
  return extended == dos_error::sharing_violation || extended == dos_error::lock_violation;
}

}  // namespace

const char* error_text(uint8_t number) {
  for (const ErrorText& e : error_texts) {
    if (e.number == number) return e.text;
  }
  return "";
}

const char* startup_failure_text() {
  return startup_failure;
}

uint8_t access_rule_error(uint8_t extended) {
  return is_sharing_or_lock_violation(extended) ? error::permission_denied
                                                : error::path_file_access_error;
}

OpenAnswer open_failure(uint8_t dos_error, ChannelMode mode, bool after_create) {
  const OpenRow& r =
      after_create ? row_for(open_after_create, dos_error) : row_for(first_open, dos_error);
  return r.by_mode[column(mode)];
}

uint8_t create_failure_error(uint8_t dos_error, ChannelMode mode, const DosVersion& version,
                             uint8_t extended) {
  if (dos_error == dos_error::access_denied) {
    // A file another program holds is the access rule's 70, as at an open.
    if (has_extended_error(version) && is_sharing_or_lock_violation(extended)) {
      return error::permission_denied;
    }
    // A full directory is "too many files"; DOS 2 cannot tell it apart.
    bool directory_full =
        !has_extended_error(version) || extended == dos_error::cannot_make_directory_entry;
    return directory_full ? error::too_many_files : error::path_file_access_error;
  }
  return row_for(create_rows, dos_error).by_mode[column(mode)];
}

uint8_t critical_error_number(const CriticalError& e, const DosVersion& version) {
  if (has_extended_error(version) && is_sharing_or_lock_violation(e.extended)) {
    return error::permission_denied;
  }
  Device device = e.character_device ? Device::character : Device::disk;
  for (const CriticalRow& r : critical_rows) {
    bool device_matches = r.device == Device::any || r.device == device;
    bool code_matches = r.code == any_code || r.code == e.code;
    if (device_matches && code_matches) return r.error;
  }
  return error::device_io_error;
}

}  // namespace dvx
