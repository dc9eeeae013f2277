// Saving the runtime's state to a file and reading it back, as the system sees it: the order of a
// save's system calls and each one failing (through a FileSystem that records them), a crash's
// leftovers, temporary names that cannot be planted, only regular files read or replaced, mode
// and links kept, dead writers' leftovers removed, and an unreadable file set aside.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manual_clock.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/file_system.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/state_file.hpp"
#include "state_samples.hpp"

namespace {

using service::Duration;
using service::SavedState;
using service::StateFileError;
using service::harness::check;
using service::harness::check_eq;
using service::harness::check_throws;
using service::harness::Context;
using state_samples::error_text;
using state_samples::file_text;
using state_samples::put_file;
using state_samples::SAMPLE;
using state_samples::SAMPLE_TEXT;
using state_samples::ScratchFolder;
using state_samples::SYNCED_AT;

// Checks the saving, loading and setting aside of a runtime state file, partly on real files in a
// scratch folder and partly through a FileSystem whose functions can be replaced one by one. The
// tests of call order and of failing calls use logging_file_system, which turns a save's calls
// into lines of a CallLog and touches no disk; the others keep the real functions and replace at
// most a few, to watch a call or to force an answer. A CallLog must outlive the FileSystem built
// on it, since the replaced functions hold a reference to it. The test functions are reached
// through the TESTS table, which main hands to the harness.
void a_temporary_file_left_by_a_crash_changes_nothing() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  service::write_state_file(path, SAMPLE);
  // A crash between writing and renaming leaves a temporary file beside the target: here a
  // torn one and a complete one of a newer state.
  SavedState newer = SAMPLE;
  // SAMPLE holds 42, so the count alone tells which of the two states a later read returned.
  newer.runtime.activity_count = 43;
  const std::string newer_text = service::format_state(newer);
  // The 1 after ".tmp-" stands where a writer's process id goes. Process 1 is running, so the save
  // below does not take these files for a dead writer's and the last check still finds both.
  put_file(path + ".tmp-1-0", newer_text.substr(0, newer_text.size() / 2));
  put_file(path + ".tmp-1-1", newer_text);
  check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  // The next save still lands, and reads back whole.
  service::write_state_file(path, newer);
  check_eq(service::read_state_file(path), std::optional<SavedState>(newer));
  check_eq(folder.names(), std::vector<std::string>{"state", "state.tmp-1-0", "state.tmp-1-1"});
}

// No length check is needed here: substr cuts a short text to what there is, which then differs
// from the longer prefix.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The size test must come first: with a suffix longer than the text the unsigned subtraction would
// wrap round, and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void write_and_read_failures_name_the_file_and_the_reason() {
  const ScratchFolder folder;
  const std::string missing = folder.file("no-such-folder/state");
  // The temporary file is made beside its target, so a missing folder first shows when that file
  // is created. Its name ends in random digits, which is why the message is checked only up to
  // ".tmp-" and from the closing quote on.
  const std::string unwritable =
      check_throws<StateFileError>([&] { service::write_state_file(missing, SAMPLE); }).what();
  check(starts_with(unwritable, missing + ": could not create the temporary file '" + missing + ".tmp-"), unwritable);
  check(ends_with(unwritable, "': No such file or directory"), unwritable);
}

// A save through a path that is, or links to, something other than a regular file: refused with
// the reader's message before anything is created, and the thing left as it was. The device is
// made in the scratch folder (as /dev/full's twin) where the process may make one.
void a_save_replaces_only_a_regular_file() {
  const ScratchFolder folder;
  const std::string fifo = folder.file("fifo");
  check_eq(::mkfifo(fifo.c_str(), 0600), 0, "the FIFO was made");
  const std::string directory = folder.file("directory");
  std::filesystem::create_directories(directory + "/inside");
  // The path is what the save is given and the target is what it leads to; they are equal when no
  // link is involved. The error must name the path as given, while the target is what must
  // survive.
  struct Case {
    std::string path;
    std::string target;
    std::filesystem::file_type kind;
    std::string_view problem;
  };
  std::vector<Case> cases{
      {fifo, fifo, std::filesystem::file_type::fifo, "a FIFO"},
      {folder.file("to-fifo"), fifo, std::filesystem::file_type::fifo, "a FIFO"},
      {directory, directory, std::filesystem::file_type::directory, "a directory"},
      {folder.file("to-directory"), directory, std::filesystem::file_type::directory, "a directory"},
  };
  constexpr unsigned FULL_MAJOR = 1;
  constexpr unsigned FULL_MINOR = 7;
  const std::string device = folder.file("full");
  // Making a device node usually needs privilege. Where mknod fails the case is left out and the
  // test goes on with the other four.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(FULL_MAJOR, FULL_MINOR)) == 0) {
    cases.push_back({folder.file("to-device"), device, std::filesystem::file_type::character, "a character device"});
  }
  for (const Case& item : cases) {
    if (item.path != item.target) {
      std::filesystem::create_symlink(item.target, item.path);
    }
  }
  // Taken after the links are made, so the comparison at the end covers only what the refused
  // saves did.
  const std::vector<std::string> before = folder.names();
  for (const Case& item : cases) {
    const Context context(item.path);
    check_eq(error_text([&] { service::write_state_file(item.path, SAMPLE); }),
             item.path + ": " + std::string(item.problem) + ", not a regular file: not a runtime state file");
    // symlink_status does not follow links, so a target that had been replaced by a link would
    // show as one and fail here.
    check_eq(std::filesystem::symlink_status(item.target).type(), item.kind, "left as it was");
  }
  check_eq(folder.names(), before, "nothing was created or removed");
  check_eq(std::filesystem::exists(directory + "/inside"), true);
}

// A file system that writes a line for each call and keeps nothing: no file exists anywhere,
// every call succeeds but the one told to fail, and descriptors count up from 100.
struct CallLog {
  std::vector<std::string> lines;
  // Entries stay after a close, so a later call on the same descriptor would still be logged under
  // its path. Numbers are not reused, so two opens of one path remain distinct.
  std::map<int, std::string> names;  // of the open descriptors
  int next_fd = 100;
  std::string failing;                // the first call whose line is this, or starts with it and a space, fails (EIO)
  std::optional<struct stat> target;  // what lstat finds at the path, when anything

  // Logs the call first and then decides its outcome, so a failing call appears in the log too.
  // The failure happens once: clearing the text lets the clean-up calls that follow succeed.
  int result(const std::string& line) {
    lines.push_back(line);
    // Requiring a space after the prefix keeps a folder apart from the files in it: "fsync /srv"
    // matches the flush of the folder, but not "fsync /srv/state.tmp-4242-0123456789abcdef", where
    // a slash follows.
    if (!failing.empty() && (line == failing || line.starts_with(failing + ' '))) {
      failing.clear();
      errno = EIO;
      return -1;
    }
    return 0;
  }
};

// With the random value below, this fixes the temporary name's ending: the process id in decimal,
// then the 64 bits as sixteen hex digits with the leading zero kept, giving
// ".tmp-4242-0123456789abcdef".
constexpr pid_t LOGGED_PROCESS = 4242;
constexpr std::uint64_t LOGGED_RANDOM = 0x0123'4567'89ab'cdefULL;

// Starts from the real file system and replaces members one at a time, so a member not assigned
// here still acts on the real system.
service::FileSystem logging_file_system(CallLog& log) {
  service::FileSystem system = service::system_file_system();
  system.open = [&log](const std::string& path, int flags, mode_t mode) {
    std::string line = "open " + path;
    // The words appear in the order of this table, whatever the order in which the caller combined
    // the flags. A flag that is not listed leaves no trace in the line, and a read-only open shows
    // no access word because O_RDONLY has no bit to test.
    for (const auto& [flag, name] : std::vector<std::pair<int, std::string>>{{O_WRONLY, "write"},
                                                                             {O_CREAT, "create"},
                                                                             {O_EXCL, "exclusive"},
                                                                             {O_NOFOLLOW, "nofollow"},
                                                                             {O_DIRECTORY, "directory"},
                                                                             {O_NONBLOCK, "nonblocking"}}) {
      if ((flags & flag) != 0) {
        line += ' ' + name;
      }
    }
    // The mode only has meaning when a file may be created. It is printed in decimal, so 0644
    // appears as 420.
    if ((flags & O_CREAT) != 0) {
      line += " mode " + std::to_string(mode);
    }
    if (log.result(line) != 0) {
      return -1;
    }
    // Reached only when the open succeeds, so a failed one uses up no number and gives no name.
    log.names[log.next_fd] = path;
    return log.next_fd++;
  };
  system.close = [&log](int fd) { return log.result("close " + log.names[fd]); };
  // A successful write reports the full size, so the save has no remainder to write and a single
  // line is expected for it.
  system.write = [&log](int fd, const char* /*data*/, std::size_t size) -> ssize_t {
    return log.result("write " + log.names[fd] + ' ' + std::to_string(size)) == 0 ? static_cast<ssize_t>(size) : -1;
  };
  system.fsync = [&log](int fd) { return log.result("fsync " + log.names[fd]); };
  // The logged result is thrown away on purpose of the return value: only the target decides the
  // answer. With no target the path is reported as absent, which is how a first save looks.
  system.lstat = [&log](const std::string& path, struct stat& info) {
    static_cast<void>(log.result("lstat " + path));
    if (log.target) {
      info = *log.target;
      return 0;
    }
    errno = ENOENT;
    return -1;
  };
  system.fchmod = [&log](int fd, mode_t mode) {
    return log.result("fchmod " + log.names[fd] + ' ' + std::to_string(mode));
  };
  system.fchown = [&log](int fd, uid_t owner, gid_t group) {
    return log.result("fchown " + log.names[fd] + ' ' + std::to_string(owner) + ' ' + std::to_string(group));
  };
  system.rename = [&log](const std::string& from, const std::string& to) {
    return log.result("rename " + from + ' ' + to);
  };
  system.unlink = [&log](const std::string& path) { return log.result("unlink " + path); };
  // Succeeds without adding a name, so a logged save finds no leftovers and makes no unlink calls
  // for them.
  system.list_folder = [&log](const std::string& folder, std::string_view prefix, std::vector<std::string>& /*names*/) {
    return log.result("list " + folder + ' ' + std::string(prefix));
  };
  system.process_id = [] { return LOGGED_PROCESS; };
  system.random_bits = [](std::uint64_t& bits) {
    bits = LOGGED_RANDOM;
    return 0;
  };
  return system;
}

void a_save_flushes_the_file_and_then_its_folder() {
  const std::size_t size = service::format_state(SAMPLE).size();
  struct Case {
    std::string path;
    std::string folder;  // the one flushed after the rename
  };
  // Three shapes of path: a file directly under the root, whose folder is "/"; a bare name, whose
  // folder is the current one, "."; and an ordinary path, cut at its last slash.
  const std::vector<Case> cases{{"/state", "/"}, {"state", "."}, {"/srv/app/state", "/srv/app"}};
  for (const Case& item : cases) {
    const Context context(item.path);
    CallLog log;
    service::write_state_file(item.path, SAMPLE, logging_file_system(log));
    const std::string temporary = item.path + ".tmp-4242-0123456789abcdef";
    // The order is what makes the save survive a crash. The data is flushed before the rename, so
    // the final name cannot come to stand for contents that never reached the disk; the folder is
    // flushed after it, because the rename is a change to the folder. No file is being replaced
    // here, so no fchown or fchmod appears.
    check_eq(log.lines, std::vector<std::string>{
                            "lstat " + item.path,
                            "list " + item.folder + " state.tmp-",
                            "open " + temporary + " write create exclusive nofollow mode 420",
                            "write " + temporary + ' ' + std::to_string(size),
                            "fsync " + temporary,
                            "close " + temporary,
                            "rename " + temporary + ' ' + item.path,
                            "open " + item.folder + " directory",
                            "fsync " + item.folder,
                            "close " + item.folder,
                        });
  }

  // Replacing a file: its mode and owner go to the new one before anything is written.
  CallLog log;
  log.target.emplace();
  // The file type bits are needed as well as the permissions, since a save refuses to replace
  // anything but a regular file.
  log.target->st_mode = S_IFREG | 0600;
  log.target->st_uid = 1001;
  log.target->st_gid = 1002;
  service::write_state_file("/srv/state", SAMPLE, logging_file_system(log));
  const std::vector<std::string> head(log.lines.begin(), log.lines.begin() + 5);
  // The file is created with 420 (0644) and then narrowed to 384 (0600). Doing that while it is
  // still empty means the state is never readable under the wider mode. The owner is set before
  // the mode because changing the owner can clear the set-user-ID and set-group-ID bits, which a
  // later fchmod puts back.
  check_eq(head, std::vector<std::string>{
                     "lstat /srv/state",
                     "list /srv state.tmp-",
                     "open /srv/state.tmp-4242-0123456789abcdef write create exclusive nofollow mode 420",
                     "fchown /srv/state.tmp-4242-0123456789abcdef 1001 1002",
                     "fchmod /srv/state.tmp-4242-0123456789abcdef 384",
                 });
}

void a_failed_call_fails_the_save_and_removes_the_temporary_file() {
  const std::string temporary = "/srv/state.tmp-4242-0123456789abcdef";
  const std::string write = "write " + temporary + ' ' + std::to_string(service::format_state(SAMPLE).size());
  const std::string rename = "rename " + temporary + " /srv/state";
  struct Case {
    std::string failing;
    std::string message;            // after "/srv/state: "
    // Only the end of the log is compared, so each case shows the failing call and its clean-up,
    // or the call just before it, without repeating the whole sequence.
    std::vector<std::string> tail;  // the last calls made
  };
  // The clean-up depends on how far the save got. A failed write or flush still has an open
  // descriptor, so the file is unlinked and closed. A failed close is not tried again, as Linux
  // has released the descriptor by then and its number may belong to another file. Once the rename
  // is done there is no temporary file left to unlink: the new state is in place, yet the save
  // still reports that the folder was not flushed. A failed create has nothing to undo.
  const std::vector<Case> cases{
      {"write",
       "could not write the temporary file '" + temporary + "': Input/output error",
       {write, "unlink " + temporary, "close " + temporary}},
      {"fsync " + temporary,
       "could not flush the temporary file '" + temporary + "' to disk: Input/output error",
       {"fsync " + temporary, "unlink " + temporary, "close " + temporary}},
      {"close " + temporary,
       "could not close the temporary file '" + temporary + "': Input/output error",
       {"close " + temporary, "unlink " + temporary}},
      {"rename",
       "could not rename the temporary file '" + temporary + "' over it: Input/output error",
       {rename, "unlink " + temporary}},
      {"open /srv directory",
       "could not open its folder '/srv' to flush the rename: Input/output error",
       {rename, "open /srv directory"}},
      {"fsync /srv", "could not flush its folder '/srv' to disk: Input/output error", {"fsync /srv", "close /srv"}},
      {"open " + temporary,
       "could not create the temporary file '" + temporary + "': Input/output error",
       {"list /srv state.tmp-", "open " + temporary + " write create exclusive nofollow mode 420"}},
  };
  for (const Case& item : cases) {
    const Context context(item.failing);
    CallLog log;
    log.failing = item.failing;
    const service::FileSystem system = logging_file_system(log);
    check_eq(error_text([&] { service::write_state_file("/srv/state", SAMPLE, system); }),
             "/srv/state: " + item.message);
    // Guards the next line, which steps back from the end of the log and must not pass its
    // beginning.
    check(log.lines.size() >= item.tail.size(), "enough calls");
    check_eq(std::vector<std::string>(log.lines.end() - static_cast<std::ptrdiff_t>(item.tail.size()), log.lines.end()),
             item.tail);
  }
}

void temporary_names_cannot_be_planted_or_predicted() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  // The names the old scheme used (PID-0 to PID-99) are of no consequence.
  const std::string own = std::to_string(::getpid());
  // Ends before the random part, so it serves both to plant names from the serial scheme and to
  // check the real names further down.
  const std::string own_prefix = path + ".tmp-" + own + '-';
  for (int serial = 0; serial < 100; ++serial) {
    put_file(own_prefix + std::to_string(serial), "planted");
  }
  // A file and a link planted at the next random name: created exclusively, the writer takes
  // another name and touches neither.
  std::vector<std::uint64_t> draws{7, 8, 7, 9};
  service::FileSystem system = service::system_file_system();
  std::vector<std::string> created;
  // Hands out the prepared draws in order. The first save draws 7, finds that name taken and draws
  // 8; the second draws 7 again, now a link, and goes on to 9. The list holds exactly these four,
  // and a fifth draw would read from an empty vector.
  system.random_bits = [&draws](std::uint64_t& bits) {
    bits = draws.front();
    draws.erase(draws.begin());
    return 0;
  };
  // Copied before the member is replaced, so that the new function can pass calls on to the real
  // one instead of to itself.
  const auto real_open = system.open;
  system.open = [&](const std::string& name, int flags, mode_t mode) {
    // Records each attempt to create, including those refused because the name exists; the opening
    // of the folder for its flush is left out.
    if ((flags & O_CREAT) != 0) {
      created.push_back(name);
    }
    return real_open(name, flags, mode);
  };
  const std::string planted = path + ".tmp-" + own + "-0000000000000007";
  put_file(planted, "planted");
  const std::string elsewhere = folder.file("elsewhere");
  put_file(elsewhere, "elsewhere");
  service::write_state_file(path, SAMPLE, system);
  check_eq(file_text(planted), "planted", "the planted file was not written");
  std::filesystem::remove(planted);
  // An exclusive create fails on any existing link, even without looking at what it names, so the
  // file behind the link stays out of reach.
  std::filesystem::create_symlink(elsewhere, planted);
  service::write_state_file(path, SAMPLE, system);
  check_eq(file_text(elsewhere), "elsewhere", "the planted link was not written through");
  check_eq(std::filesystem::is_symlink(planted), true);
  check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  // Both saves try the planted name first and fall back to the next draw: 7 then 8, and 7 then 9.
  check_eq(created, std::vector<std::string>{planted, path + ".tmp-" + own + "-0000000000000008", planted,
                                             path + ".tmp-" + own + "-0000000000000009"});

  // The real names: sixteen random hex digits, a new draw each save.
  std::vector<std::string> names;
  service::FileSystem watched = service::system_file_system();
  // The source of the rename is the temporary name that was finally used, so each save adds one
  // entry here.
  watched.rename = [&names](const std::string& from, const std::string& to) {
    names.push_back(from);
    return ::rename(from.c_str(), to.c_str());
  };
  service::write_state_file(path, SAMPLE, watched);
  service::write_state_file(path, SAMPLE, watched);
  check_eq(names.size(), 2U);
  for (const std::string& name : names) {
    // Sixteen hex digits hold the full 64 bits, so the length is the same for any draw, small ones
    // being padded with zeros.
    check(name.starts_with(own_prefix) && name.size() == own_prefix.size() + 16 &&
              name.substr(own_prefix.size()).find_first_not_of("0123456789abcdef") == std::string::npos,
          name);
  }
  check(names[0] != names[1], "two saves draw two names");
}

void only_a_regular_file_is_read() {
  const ScratchFolder folder;
  const std::string fifo = folder.file("fifo");
  check_eq(::mkfifo(fifo.c_str(), 0600), 0, "the FIFO was made");
  const std::string directory = folder.file("directory");
  std::filesystem::create_directory(directory);
  // The link shows that the kind is judged by what the path leads to, while the message names the
  // link itself.
  const std::string link = folder.file("link");
  std::filesystem::create_symlink(fifo, link);
  struct Case {
    std::string path;
    std::string_view problem;
  };
  const std::vector<Case> cases{
      {fifo, ": a FIFO, not a regular file: not a runtime state file"},
      {link, ": a FIFO, not a regular file: not a runtime state file"},
      {directory, ": a directory, not a regular file: not a runtime state file"},
      {"/dev/null", ": a character device, not a regular file: not a runtime state file"},
  };
  // Refused before it is opened: a FIFO opened for reading would wait for a writer, a device
  // opened may act.
  service::FileSystem watched = service::system_file_system();
  std::vector<std::string> opened;
  // Still opens for real after recording, so a reader that skipped its check would show up in the
  // list, not just in the error.
  watched.open = [&opened](const std::string& path, int flags, mode_t mode) {
    opened.push_back(path);
    return ::open(path.c_str(), flags, mode);
  };
  for (const Case& item : cases) {
    const Context context(item.path);
    check_eq(error_text([&] { static_cast<void>(service::read_state_file(item.path, watched)); }),
             item.path + std::string(item.problem));
  }
  check_eq(opened, std::vector<std::string>{}, "nothing was opened");
  // A FIFO swapped in after the path was examined: opened without waiting, and refused.
  service::FileSystem swapped = service::system_file_system();
  // Claims that any path is a regular file, which gets the reader past its first check. The
  // refusal below must then come from examining what was really opened.
  swapped.lstat = [](const std::string& /*path*/, struct stat& info) {
    info = {};
    info.st_mode = S_IFREG | 0600;
    return 0;
  };
  check_eq(error_text([&] { static_cast<void>(service::read_state_file(fifo, swapped)); }),
           fifo + ": a FIFO, not a regular file: not a runtime state file");
  // A file gone after it was examined is no file: a first start, as if it had never been.
  check_eq(service::read_state_file(folder.file("gone"), swapped), std::optional<SavedState>(), "no saved state");
}

// stat follows links, so for a link this gives the mode of the file behind it. The mask drops the
// file type and keeps the permission, set-ID and sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  check_eq(::stat(path.c_str(), &info), 0, path);
  return info.st_mode & 07777;
}

void a_save_keeps_the_mode_and_the_link() {
  const ScratchFolder folder;
  // The first save makes the file, or replaces the one from the previous round; chmod then sets
  // the mode exactly, unaffected by the umask, and the second save has to carry it over to a new
  // file.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    const std::string path = folder.file("state");
    service::write_state_file(path, {});
    check_eq(::chmod(path.c_str(), mode), 0);
    service::write_state_file(path, SAMPLE);
    check_eq(mode_of(path), mode);
    check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  }

  // A link to a file on another volume: that file is replaced in its own folder, the link kept;
  // a relative link and a chain of links are followed alike, and a dangling one makes its file.
  const std::string volume = folder.file("volume");
  std::filesystem::create_directory(volume);
  const std::string service_folder = folder.file("service");
  std::filesystem::create_directory(service_folder);
  const std::string link = service_folder + "/state";
  // A relative link is resolved from the folder it lies in, so this one leads from "service" to
  // "volume/state". That file does not exist yet, and the first save through the chain has to
  // create it.
  std::filesystem::create_symlink("../volume/state", link);
  const std::string chained = service_folder + "/chained";
  // Completes the chain: "chained" leads to "state" beside it, which leads on to
  // "../volume/state".
  std::filesystem::create_symlink("state", chained);
  service::write_state_file(chained, SAMPLE);
  check(std::filesystem::is_symlink(link) && std::filesystem::is_symlink(chained), "the links are kept");
  check_eq(file_text(volume + "/state"), SAMPLE_TEXT);
  check_eq(::chmod((volume + "/state").c_str(), 0600), 0);
  SavedState newer = SAMPLE;
  newer.runtime.activity_count = 43;
  service::write_state_file(link, newer);
  check_eq(service::read_state_file(link), std::optional<SavedState>(newer));
  check_eq(mode_of(volume + "/state"), mode_t{0600});
  // The "state" here is left from the loop above; the saves through the links added nothing at
  // this level.
  check_eq(folder.names(), std::vector<std::string>{"service", "state", "volume"});
  check_eq(std::vector<std::string>{std::filesystem::directory_iterator(volume)->path().filename().string()},
           std::vector<std::string>{"state"}, "the temporary file was made in the volume");
}

void a_save_removes_what_dead_writers_left() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  constexpr pid_t DEAD = 999'999;
  const std::string own = std::to_string(::getpid());
  // A leftover goes only if its name is this target's, followed by a process id and hex digits,
  // and that process is no longer running. The third name fails on the process alone, and "xyz"
  // and the empty ending fail on the digits.
  const std::vector<std::string> kept{
      "other.tmp-999999-1f",                     // another file's
      "state.tmp-" + own + "-00000000000000aa",  // this process's, in a save of its own
      "state.tmp-1-0",                           // a live writer's
      "state.tmp-999999-xyz",                    // not a temporary name
      "state.tmp-999999-",
      "state.tmp-0-1",
      "state.unreadable-20260609T101320Z",
  };
  // Both lengths of ending count: the sixteen digits written now and a short one such as 17.
  const std::vector<std::string> removed{"state.tmp-999999-0123456789abcdef", "state.tmp-999999-17"};
  for (const std::string& name : kept) {
    put_file(folder.file(name), "x");
  }
  for (const std::string& name : removed) {
    put_file(folder.file(name), "x");
  }
  service::FileSystem system = service::system_file_system();
  // Reports every process but one as running, so the outcome does not depend on which ids are in
  // use on the machine.
  system.process_runs = [](pid_t process) { return process != DEAD; };
  service::write_state_file(path, SAMPLE, system);
  std::vector<std::string> expected = kept;
  expected.emplace_back("state");
  // names() returns its list sorted, so the expected one has to be in the same order.
  std::sort(expected.begin(), expected.end());
  check_eq(folder.names(), expected);
}

void an_unreadable_file_is_set_aside_under_a_name_that_says_so() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  // The new name carries the clock's time, so it is fixed first: 2026-06-09T10:13:20Z becomes
  // "20260609T101320Z", without the dashes and colons.
  manual_clock::set(SYNCED_AT);
  const std::string damaged = "service-runtime-state 1\nsynced maybe\n";
  put_file(path, damaged);
  check_throws<StateFileError>([&] { static_cast<void>(service::read_state_file(path)); });
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320Z");
  put_file(path, "second");
  // The clock has not moved, so the stamp is the same as before and a counter starting at 2 keeps
  // the first file from being overwritten.
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320Z-2", "never over another");
  // Adds 100 nanoseconds, which is 0.0000001 of a second. The stamp then differs by its fraction,
  // and no counter is needed.
  manual_clock::set(SYNCED_AT + Duration(0, 100));
  put_file(path, "third");
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320.0000001Z");
  check_eq(file_text(path + ".unreadable-20260609T101320Z"), damaged, "kept as it was");
  check_eq(service::read_state_file(path), std::optional<SavedState>(), "a fresh start");
  // The previous call moved the file away, so there is nothing to rename, and this is reported as
  // an error although reading the same missing path is not.
  check_eq(error_text([&] { static_cast<void>(service::set_aside_state_file(path)); }),
           path + ": could not set it aside: No such file or directory");

  // Through a link, the file it names is set aside in its own folder, and the link kept.
  const std::string target = folder.file("target");
  put_file(target, damaged);
  const std::string link = folder.file("link");
  std::filesystem::create_symlink("target", link);
  manual_clock::set(SYNCED_AT);
  // No counter appears, although this stamp was used above, because those files were named after
  // "state" and this one after "target".
  check_eq(service::set_aside_state_file(link), target + ".unreadable-20260609T101320Z");
  check(std::filesystem::is_symlink(link), "the link is kept");
  // The link now leads to nothing, and saving through it makes the target again instead of
  // replacing the link.
  service::write_state_file(link, SAMPLE);
  check_eq(file_text(target), SAMPLE_TEXT);
}

// A test runs only if it is listed here, so a new test function needs its own entry.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "a_temporary_file_left_by_a_crash_changes_nothing",
     .function = a_temporary_file_left_by_a_crash_changes_nothing},
    {.name = "write_and_read_failures_name_the_file_and_the_reason",
     .function = write_and_read_failures_name_the_file_and_the_reason},
    {.name = "a_save_flushes_the_file_and_then_its_folder", .function = a_save_flushes_the_file_and_then_its_folder},
    {.name = "a_failed_call_fails_the_save_and_removes_the_temporary_file",
     .function = a_failed_call_fails_the_save_and_removes_the_temporary_file},
    {.name = "temporary_names_cannot_be_planted_or_predicted",
     .function = temporary_names_cannot_be_planted_or_predicted},
    {.name = "only_a_regular_file_is_read", .function = only_a_regular_file_is_read},
    {.name = "a_save_replaces_only_a_regular_file", .function = a_save_replaces_only_a_regular_file},
    {.name = "a_save_keeps_the_mode_and_the_link", .function = a_save_keeps_the_mode_and_the_link},
    {.name = "a_save_removes_what_dead_writers_left", .function = a_save_removes_what_dead_writers_left},
    {.name = "an_unreadable_file_is_set_aside_under_a_name_that_says_so",
     .function = an_unreadable_file_is_set_aside_under_a_name_that_says_so},
};

}  // namespace

// The harness's result becomes the exit status of the program.
int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
