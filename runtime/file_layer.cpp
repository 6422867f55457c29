#include "runtime/file_layer.h"

#include "platform/platform.h"
#include "runtime/dos_name_rules.h"
#include "runtime/fatal_error.h"
#include "runtime/file_table.h"

namespace runtime {
namespace {

struct OpenFile {
    bool in_use;
    uint8_t file_number;
    uint16_t handle;
    bool character_device;
    uint32_t bytes_put;
    CanonicalName name;
};

OpenFile g_files[FILE_RECORDS];

// The close in progress, for the critical-error handling: a close that DOS
// abandons must still release its handle and record.
struct PendingClose {
    bool active;
    uint16_t handle;
    OpenFile* record;  // nullptr for the close of a freshly created file
};
PendingClose g_closing;

dos::FindRecord g_find;

// The record find_record found last, while it is in use, so that the
// transfers of a run, which all name one file, find it without a search.
// No record has file number 0.  When it is a disk file's, its number and
// handle once more, all that a transfer's common path reads.
uint16_t g_found_number;
OpenFile* g_found;
uint16_t g_disk_number;
uint16_t g_disk_handle;

__attribute__((noinline)) OpenFile* search_records(uint16_t file_number) {
    for (OpenFile& f : g_files) {
        if (f.in_use && f.file_number == file_number) {
            g_found_number = file_number;
            g_found = &f;
            g_disk_number = f.character_device ? 0 : file_number;
            g_disk_handle = f.handle;
            return &f;
        }
    }
    return nullptr;
}

inline OpenFile* find_record(uint16_t file_number) {
    if (file_number == g_found_number && file_number != 0) return g_found;
    return search_records(file_number);
}

void forget_found() {
    g_found_number = 0;
    g_found = nullptr;
    g_disk_number = 0;
}

// 59h exists only from DOS 3.0 on; before that there is no extended error.
uint16_t extended_error() {
    if (dos::get_version().major < 3) return 0;
    return dos::get_extended_error();
}

bool sharing_violation() {
    const uint16_t e = extended_error();
    return e == dos::ERROR_SHARING_VIOLATION || e == dos::ERROR_LOCK_VIOLATION;
}

// The error for a transfer or close that DOS refused.  A refusal for lack of
// room (a host file system that is full, or a file-size limit) is the
// layer's "Disk full", like a short write.
RunTimeError refusal_error(dos::DosError error, bool character_device) {
    if (character_device) return DEVICE_IO_ERROR;
    if (error == dos::ERROR_HANDLE_DISK_FULL) return DISK_FULL;
    return sharing_violation() ? PERMISSION_DENIED : PATH_FILE_ACCESS_ERROR;
}

dos::DosError close_tracked(uint16_t handle, OpenFile* record) {
    g_closing = PendingClose{true, handle, record};
    const dos::DosError error = dos::close_handle(handle);
    g_closing.active = false;
    return error;
}

// Canonicalisation follows dosname::NinthCharacter::STARTS_EXTENSION and
// keeps every blank.
using dosname::is_forbidden;
using dosname::is_separator;
using dosname::upper;

// Builds a canonical name character by character.  The first refusal
// (BAD_FILE_NAME) is kept and everything after it is passed over.
class Canonicaliser {
public:
    explicit Canonicaliser(CanonicalName* out) : out_(out) {
        out_->length = 0;
        out_->wildcard = false;
        out_->text[0] = 0;
    }

    uint16_t error() const { return error_; }

    void append_raw(char c) {
        if (error_ != 0) return;
        if (out_->length >= CANONICAL_NAME_MAX) {
            refuse();
            return;
        }
        out_->text[out_->length++] = c;
    }

    void start_component() {
        component_start_ = out_->length;
        dots_ = 0;
        base_ = 0;
        has_extension_ = false;
        extension_ = 0;
        empty_ = true;
    }

    void take(char typed) {
        if (error_ != 0) return;
        const char c = upper(typed);
        if (out_->length >= CANONICAL_NAME_MAX) {
            refuse();
            return;
        }
        out_->text[out_->length++] = c;
        if (is_separator(c)) {
            end_component();
        } else if (c == '.') {
            take_dot();
        } else {
            take_ordinary(c);
        }
    }

    // A trailing "." or ".." is dealt with as if a separator followed it.
    void finish() {
        if (dots_ > 0) take('\\');
        out_->text[out_->length] = 0;
    }

private:
    void refuse() { error_ = BAD_FILE_NAME; }

    void end_component() {
        if (dots_ == 1) {
            out_->length = component_start_;
        } else if (dots_ == 2) {
            // The component before ".." ends at the separator in front of
            // "..", and begins after the separator before that one.  The
            // separator at index 2 (after "X:") is the root.
            const uint16_t before = uint16_t(component_start_ - 1);
            if (before <= 2) {
                refuse();
                return;
            }
            uint16_t i = uint16_t(before - 1);
            while (!is_separator(out_->text[i])) --i;
            out_->length = uint16_t(i + 1);
        }
        start_component();
    }

    void take_dot() {
        if (empty_) {
            dots_ = 1;
            empty_ = false;
        } else if (dots_ == 1) {
            dots_ = 2;
        } else if (dots_ == 2 || has_extension_) {
            refuse();
        } else {
            has_extension_ = true;
        }
    }

    void take_ordinary(char c) {
        if (is_forbidden(uint8_t(c)) || dots_ > 0) {
            refuse();
            return;
        }
        if (c == '*' || c == '?') out_->wildcard = true;
        empty_ = false;
        if (!has_extension_) {
            if (base_ < dosname::BASE_LENGTH) {
                ++base_;
                return;
            }
            // A 9th base character starts the extension behind an inserted dot.
            out_->text[out_->length - 1] = '.';
            append_raw(c);
            has_extension_ = true;
            extension_ = 1;
            return;
        }
        if (extension_ < dosname::EXTENSION_LENGTH) {
            ++extension_;
            return;
        }
        --out_->length;
    }

    CanonicalName* out_;
    uint16_t error_ = 0;
    uint16_t component_start_ = 0;
    uint8_t dots_ = 0;
    uint8_t base_ = 0;
    bool has_extension_ = false;
    uint8_t extension_ = 0;
    bool empty_ = true;
};

bool names_equal(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The four-letter devices of the layer ("KYBD:", "SCRN:", ...): 0 when the
// name is none of them, else the run-time error a binary open of it raises.
uint16_t device_open_error(Text name) {
    if (name.length < 5 || name.bytes[4] != ':') return 0;
    static const char* const refused[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                          "LPT1", "LPT2", "LPT3"};
    char word[5] = {upper(name.bytes[0]), upper(name.bytes[1]), upper(name.bytes[2]),
                    upper(name.bytes[3]), 0};
    if (names_equal(word, "PIPE")) return DEVICE_UNAVAILABLE;
    for (const char* device : refused) {
        if (names_equal(word, device)) return BAD_FILE_MODE;
    }
    return 0;
}

// Opens an existing file, trying read/write, then write only, then read only.
// A missing file is created when `create` is set; otherwise the open gives
// up and returns false.
bool open_existing(const CanonicalName& name, bool create, uint16_t* opened) {
    const uint8_t access_codes[] = {dos::ACCESS_READ_WRITE, dos::ACCESS_WRITE, dos::ACCESS_READ};
    for (uint8_t access : access_codes) {
        uint16_t handle = 0;
        dos::DosError error = dos::open_file(name.text, access, &handle);
        if (error == dos::ERROR_FILE_NOT_FOUND && !create) return false;
        if (error == dos::ERROR_FILE_NOT_FOUND) {
            // Create-new, not create: 3Ch would empty a file that is there
            // after all (one made in the meantime, or a redirector that
            // answered wrongly).  A file that exists by now is simply opened.
            uint16_t created = 0;
            const dos::DosError create_error = dos::create_new_file(name.text, dos::ATTRIBUTE_NORMAL, &created);
            if (create_error == dos::ERROR_ACCESS_DENIED) {
                const uint16_t e = extended_error();
                raise_run_time_error((e == dos::ERROR_CANNOT_MAKE || e == 0) ? TOO_MANY_FILES : PATH_FILE_ACCESS_ERROR);
            }
            if (create_error == dos::ERROR_FILE_NOT_FOUND) raise_run_time_error(FILE_NOT_FOUND);
            if (create_error != dos::DOS_OK && create_error != dos::ERROR_FILE_EXISTS) {
                raise_run_time_error(PATH_FILE_ACCESS_ERROR);
            }
            if (create_error == dos::DOS_OK) close_tracked(created, nullptr);
            error = dos::open_file(name.text, access, &handle);
            if (error == dos::ERROR_FILE_NOT_FOUND) raise_run_time_error(FILE_NOT_FOUND);
            if (error != dos::DOS_OK && error != dos::ERROR_ACCESS_DENIED) raise_run_time_error(PATH_FILE_ACCESS_ERROR);
        }
        if (error == dos::DOS_OK) {
            *opened = handle;
            return true;
        }
        if (error == dos::ERROR_PATH_NOT_FOUND) raise_run_time_error(PATH_NOT_FOUND);
        if (error != dos::ERROR_ACCESS_DENIED) raise_run_time_error(PATH_FILE_ACCESS_ERROR);
        // Stepping down the access code is for a file whose read-only
        // attribute is set.  A denial that is a sharing or lock violation ends
        // here: another program may close the file between two attempts, and
        // the run would then hold it write only or read only and fail at its
        // first transfer with 75 instead of reporting the conflict.
        if (sharing_violation()) raise_run_time_error(PERMISSION_DENIED);
    }
    raise_run_time_error(PATH_FILE_ACCESS_ERROR);
}

void release(OpenFile* record) {
    record->in_use = false;
    if (record == g_found) forget_found();
}

}  // namespace

void reset_file_table() {
    for (OpenFile& f : g_files) f.in_use = false;
    forget_found();
    g_closing.active = false;
}

bool file_is_open(uint16_t file_number) { return find_record(file_number) != nullptr; }

uint16_t try_canonical_name(Text name, CanonicalName* result) {
    Canonicaliser c(result);
    uint16_t i = 0;
    char drive;
    if (name.length >= 2 && name.bytes[1] == ':') {
        drive = upper(name.bytes[0]);
        i = 2;
    } else {
        drive = char('A' + dos::get_current_drive());
    }
    c.append_raw(drive);
    c.append_raw(':');
    if (i >= name.length || !is_separator(name.bytes[i])) {
        char directory[64];
        if (dos::get_current_directory(uint8_t(uint8_t(drive) - 64), directory) != dos::DOS_OK) {
            return DEVICE_UNAVAILABLE;
        }
        c.append_raw('\\');
        bool at_root = true;
        for (uint16_t k = 0; k < 63 && directory[k] != 0; ++k) {
            c.append_raw(directory[k]);
            at_root = false;
        }
        if (!at_root) c.append_raw('\\');
    }
    c.start_component();
    for (; i < name.length; ++i) c.take(name.bytes[i]);
    c.finish();
    return c.error();
}

void canonical_name(Text name, CanonicalName* result) {
    const uint16_t error = try_canonical_name(name, result);
    if (error != 0) raise_run_time_error(error);
}

namespace {

bool open_binary_file(Text name, uint16_t file_number, bool create) {
    if (name.length == 0) raise_run_time_error(BAD_FILE_NAME_OR_NUMBER);
    const uint16_t device_error = device_open_error(name);
    CanonicalName canonical;
    if (device_error == 0) {
        canonical_name(name, &canonical);
        if (canonical.wildcard) raise_run_time_error(BAD_FILE_NAME);
    }
    if (file_number < 1 || file_number > 255) raise_run_time_error(BAD_FILE_NAME_OR_NUMBER);
    if (find_record(file_number) != nullptr) raise_run_time_error(FILE_ALREADY_OPEN);
    if (device_error != 0) raise_run_time_error(device_error);

    uint16_t handle = 0;
    if (!open_existing(canonical, create, &handle)) return false;

    OpenFile* record = nullptr;
    for (OpenFile& f : g_files) {
        if (!f.in_use) {
            record = &f;
            break;
        }
    }
    if (record == nullptr) {
        dos::close_handle(handle);
        raise_run_time_error(OUT_OF_MEMORY);
    }
    record->in_use = true;
    record->file_number = uint8_t(file_number);
    record->handle = handle;
    record->character_device = false;
    record->bytes_put = 0;
    record->name = canonical;

    uint16_t info = 0;
    if (dos::get_device_info(handle, &info) == dos::DOS_OK &&
        (info & dos::DEVICE_INFO_IS_DEVICE) != 0) {
        record->character_device = true;
        const uint16_t raw = uint16_t((info | dos::DEVICE_INFO_RAW) & 0x00FF);
        if (dos::set_device_info(handle, raw) != dos::DOS_OK) raise_run_time_error(DEVICE_IO_ERROR);
    }
    return true;
}

}  // namespace

void open_binary(Text name, uint16_t file_number) {
    RUNTIME_NOTE_CALLER();
    (void)open_binary_file(name, file_number, true);
}

bool open_existing_binary(Text name, uint16_t file_number) {
    RUNTIME_NOTE_CALLER();
    return open_binary_file(name, file_number, false);
}

int32_t file_length(uint16_t file_number) {
    RUNTIME_NOTE_CALLER();
    OpenFile* f = find_record(file_number);
    if (f == nullptr) raise_run_time_error(BAD_FILE_NAME_OR_NUMBER);
    if (f->character_device) return int32_t(f->bytes_put);
    uint32_t saved = 0;
    uint32_t length = 0;
    uint32_t ignored = 0;
    if (dos::move_pointer(f->handle, dos::SEEK_FROM_CURRENT, 0, &saved) != dos::DOS_OK ||
        dos::move_pointer(f->handle, dos::SEEK_FROM_END, 0, &length) != dos::DOS_OK ||
        dos::move_pointer(f->handle, dos::SEEK_FROM_START, int32_t(saved), &ignored) != dos::DOS_OK) {
        raise_run_time_error(BAD_RECORD_NUMBER);
    }
    // Positions are 32-bit signed: a longer file has bytes no position can
    // reach, and its length would read as negative.
    if (length > uint32_t(INT32_MAX)) raise_run_time_error(BAD_RECORD_NUMBER);
    return int32_t(length);
}

namespace {

// The ends of a transfer that did not move its byte, kept out of the
// transfers' common path.  A read: DOS refused it, or read nothing.
__attribute__((noinline, cold)) uint16_t read_fell_short(OpenFile* f, int32_t offset, dos::DosError error,
                                                          uint8_t* cell) {
    if (error != dos::DOS_OK) return refusal_error(error, f->character_device);
    // DOS reads nothing, and reports nothing, both at the end of a file and
    // inside one whose cluster chain ends before its directory length.  Only
    // the first is a 0 byte; the second is data that cannot be read, and
    // must not be taken for zeros and written back.  The length (42h from
    // the end answers the directory length) is asked for on this path only.
    // The pointer is left at the end: every transfer positions it first.
    if (!f->character_device) {
        uint32_t length = 0;
        if (dos::move_pointer(f->handle, dos::SEEK_FROM_END, 0, &length) != dos::DOS_OK) return BAD_RECORD_NUMBER;
        if (uint32_t(offset) < length) return DEVICE_IO_ERROR;
    }
    *cell = 0;
    return 0;
}

// A write DOS refused, or one that wrote nothing (the disk is full): the
// file is released and closed.
__attribute__((noinline, cold)) uint16_t write_fell_short(OpenFile* f, dos::DosError error) {
    if (error != dos::DOS_OK) return refusal_error(error, f->character_device);
    const bool device = f->character_device;
    const uint16_t handle = f->handle;
    release(f);
    dos::close_handle(handle);
    return device ? DEVICE_IO_ERROR : DISK_FULL;
}

// The transfers of a character device: not positioned, the bytes put
// counted for its length.
__attribute__((noinline)) uint16_t device_in(OpenFile* f, int32_t position, uint8_t* cell) {
    uint16_t moved = 0;
    const dos::DosError error = dos::read_handle(f->handle, cell, 1, &moved);
    return error == dos::DOS_OK && moved != 0 ? 0 : read_fell_short(f, position - 1, error, cell);
}

__attribute__((noinline)) uint16_t device_out(OpenFile* f, const uint8_t* cell) {
    ++f->bytes_put;
    uint16_t moved = 0;
    const dos::DosError error = dos::write_handle(f->handle, cell, 1, &moved);
    return error == dos::DOS_OK && moved != 0 ? 0 : write_fell_short(f, error);
}

// How a transfer reaches its file: 0 and the file's handle and kind (with
// no search when it is the disk file found last), or the error of a file
// number no record has.
__attribute__((always_inline)) inline uint16_t transfer_target(uint16_t file_number, FileBytes* file) {
    file->file_number = file_number;
    if (file_number == g_disk_number && file_number != 0) {
        file->handle = g_disk_handle;
        file->device = false;
        return 0;
    }
    const OpenFile* const f = find_record(file_number);
    if (f == nullptr) return BAD_FILE_NAME_OR_NUMBER;
    file->handle = f->handle;
    file->device = f->character_device;
    return 0;
}

// The transfers of a file found: the pointer moved to the byte, the byte
// moved; 0, or the run-time error the transfer fails with.  Inlined, so
// that a byte of a disk file costs the two platform calls and a few
// compares.
__attribute__((always_inline)) inline uint16_t bytes_in(const FileBytes& file, int32_t position, uint8_t* cell) {
    if (position <= 0) return BAD_RECORD_NUMBER;
    if (file.device) return device_in(find_record(file.file_number), position, cell);
    {
        uint32_t ignored;
        if (dos::move_pointer(file.handle, dos::SEEK_FROM_START, position - 1, &ignored) != dos::DOS_OK) {
            return BAD_RECORD_NUMBER;
        }
    }
    uint16_t moved;
    const dos::DosError error = dos::read_handle(file.handle, cell, 1, &moved);
    if (__builtin_expect(error == dos::DOS_OK && moved != 0, 1)) return 0;
    return read_fell_short(find_record(file.file_number), position - 1, error, cell);
}

__attribute__((always_inline)) inline uint16_t bytes_out(const FileBytes& file, int32_t position,
                                                         const uint8_t* cell) {
    if (position <= 0) return BAD_RECORD_NUMBER;
    if (file.device) return device_out(find_record(file.file_number), cell);
    {
        uint32_t ignored;
        if (dos::move_pointer(file.handle, dos::SEEK_FROM_START, position - 1, &ignored) != dos::DOS_OK) {
            return BAD_RECORD_NUMBER;
        }
    }
    uint16_t moved;
    const dos::DosError error = dos::write_handle(file.handle, cell, 1, &moved);
    if (__builtin_expect(error == dos::DOS_OK && moved != 0, 1)) return 0;
    return write_fell_short(find_record(file.file_number), error);
}

// The same with the file named by its number: the position is checked
// first.
__attribute__((always_inline)) inline uint16_t transfer_in(uint16_t file_number, int32_t position, uint8_t* cell) {
    if (position <= 0) return BAD_RECORD_NUMBER;
    FileBytes file;
    if (const uint16_t failure = transfer_target(file_number, &file)) return failure;
    return bytes_in(file, position, cell);
}

__attribute__((always_inline)) inline uint16_t transfer_out(uint16_t file_number, int32_t position,
                                                            const uint8_t* cell) {
    if (position <= 0) return BAD_RECORD_NUMBER;
    FileBytes file;
    if (const uint16_t failure = transfer_target(file_number, &file)) return failure;
    return bytes_out(file, position, cell);
}

}  // namespace

// No buffer: each byte is one pointer move and one one-byte transfer.  The
// layer holds no data of a file, so a byte put is DOS's before put_byte
// returns, a get_byte of the same place sees it, and no end of the run, a
// fatal one included, leaves anything of the file unwritten in the program.
// DOS's disk buffers make the single bytes cheap.
// Both are inlined into their callers where the program is linked with
// link-time optimisation (the host programs): a byte read or written then
// costs no call of the layer's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
[[gnu::always_inline]] void get_byte(uint16_t file_number, int32_t position, uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    if (const uint16_t failure = transfer_in(file_number, position, cell)) raise_run_time_error(failure);
}

[[gnu::always_inline]] void put_byte(uint16_t file_number, int32_t position, const uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    if (const uint16_t failure = transfer_out(file_number, position, cell)) raise_run_time_error(failure);
}

FileBytes file_bytes(uint16_t file_number) {
    RUNTIME_NOTE_CALLER();
    FileBytes file;
    if (const uint16_t failure = transfer_target(file_number, &file)) raise_run_time_error(failure);
    return file;
}

[[gnu::always_inline]] void get_byte(const FileBytes& file, int32_t position, uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    if (const uint16_t failure = bytes_in(file, position, cell)) raise_run_time_error(failure);
}

[[gnu::always_inline]] void put_byte(const FileBytes& file, int32_t position, const uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    if (const uint16_t failure = bytes_out(file, position, cell)) raise_run_time_error(failure);
}
#pragma GCC diagnostic pop

uint16_t try_get_byte(uint16_t file_number, int32_t position, uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    return transfer_in(file_number, position, cell);
}

uint16_t try_put_byte(uint16_t file_number, int32_t position, const uint8_t* cell) {
    RUNTIME_NOTE_CALLER();
    return transfer_out(file_number, position, cell);
}

namespace {

void close_record(OpenFile* f) {
    const uint16_t handle = f->handle;
    const bool device = f->character_device;
    const dos::DosError error = close_tracked(handle, f);
    release(f);
    if (error != dos::DOS_OK) {
        // The error is chosen before the second close, which would overwrite
        // DOS's extended error.
        const RunTimeError number = refusal_error(error, device);
        dos::close_handle(handle);
        raise_run_time_error(number);
    }
}

}  // namespace

void close_files(const uint16_t* file_numbers, int count) {
    RUNTIME_NOTE_CALLER();
    if (count == 0) {
        close_all_files();
        return;
    }
    for (int i = 0; i < count; ++i) {
        OpenFile* f = find_record(file_numbers[i]);
        if (f != nullptr) close_record(f);
    }
}

void close_all_files() {
    for (OpenFile& f : g_files) {
        if (f.in_use) close_record(&f);
    }
}

void release_abandoned_close() {
    if (!g_closing.active) return;
    const PendingClose closing = g_closing;
    g_closing.active = false;
    if (closing.record != nullptr) release(closing.record);
    dos::close_handle(closing.handle);
}

void delete_files(Text name) {
    RUNTIME_NOTE_CALLER();
    CanonicalName canonical;
    canonical_name(name, &canonical);
    uint16_t last = canonical.length;
    while (last > 0 && !is_separator(canonical.text[last - 1])) --last;

    dos::set_transfer_address(&g_find);
    if (dos::find_first(canonical.text, dos::ATTRIBUTE_NORMAL) != dos::DOS_OK) raise_run_time_error(FILE_NOT_FOUND);
    for (;;) {
        CanonicalName target = canonical;
        const char* found = reinterpret_cast<const char*>(g_find.bytes + dos::FIND_NAME_OFFSET);
        uint16_t n = last;
        for (int k = 0; k < 13 && found[k] != 0 && n < CANONICAL_NAME_MAX; ++k) {
            target.text[n++] = found[k];
        }
        target.text[n] = 0;
        target.length = n;
        for (const OpenFile& f : g_files) {
            if (f.in_use && names_equal(f.name.text, target.text)) raise_run_time_error(FILE_ALREADY_OPEN);
        }
        const dos::DosError error = dos::delete_file(target.text);
        if (error == dos::ERROR_ACCESS_DENIED) raise_run_time_error(PATH_FILE_ACCESS_ERROR);
        if (error != dos::DOS_OK) raise_run_time_error(FILE_NOT_FOUND);
        if (dos::find_next() != dos::DOS_OK) return;
    }
}

void delete_file_exactly(const char* name) {
    RUNTIME_NOTE_CALLER();
    const dos::DosError error = dos::delete_file(name);
    if (error == dos::ERROR_ACCESS_DENIED) raise_run_time_error(PATH_FILE_ACCESS_ERROR);
    if (error != dos::DOS_OK) raise_run_time_error(FILE_NOT_FOUND);
}

}  // namespace runtime
