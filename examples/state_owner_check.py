#!/usr/bin/env python3
"""Checks sync_service's state file from outside, as its owner meets it: a FIFO at the path,
a damaged file set aside and named, the file's mode and owner and a link at the path kept, the
temporary files of writers killed mid-save removed by the next save (never more than one left
by a crash), names planted beside the file, and two services saving one path at once. Every
state file seen is checked with a checksum worked out here, apart from the library.

    state_owner_check.py SYNC_SERVICE FOLDER
"""

import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

DEADLINE = 10  # seconds any run may take; a run waiting on a FIFO would take forever
FAST = ["--speedup", "1000000000000"]  # waits of picoseconds: the rounds do little but save
KILLS = 150
STATE_TEXT = re.compile(
    r"service-runtime-state 2\n"
    r"synced (true|false)\n"
    r"last_success (none|[-0-9T:.]+Z)\n"
    r"interval [0-9.]+s\n"
    r"consecutive_failures [0-9]+\n"
    r"activity_count [0-9]+\n"
    r"jitter_previous_delay [0-9.]+s\n"
    r"checksum ([0-9a-f]{8})\n\Z")
ASIDE_NAME = re.compile(r"\.unreadable-[0-9]{8}T[0-9]{6}(\.[0-9]{1,7})?Z(-[0-9]+)?\Z")


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


PROBLEMS = []


def expect(condition, message):
    if not condition:
        PROBLEMS.append(message)
    return condition


def expect_state_file(path, what):
    """The file at `path` is a complete state text whose checksum holds."""
    with open(path, "rb") as file:
        data = file.read()
    match = STATE_TEXT.match(data.decode("ascii", "replace"))
    if not expect(match is not None, f"{what}: not a complete state text: {data!r}"):
        return
    covered = data[:data.rindex(b"checksum ")]
    expect(int(match.group(3), 16) == crc32c(covered), f"{what}: the checksum does not match: {data!r}")


def run(service, state, *extra, rounds=1):
    result = subprocess.run([service, "--rounds", str(rounds), *FAST, "--state", state, *extra],
                            capture_output=True, text=True, timeout=DEADLINE, check=False)
    if result.returncode != 0:
        raise AssertionError(f"exit status {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout.splitlines()


def temporaries(folder, name):
    return sorted(entry for entry in os.listdir(folder) if entry.startswith(name + ".tmp-"))


def set_aside_line(lines, path):
    """The name the service says it kept an unreadable file as, checked against its pattern."""
    prefix = "state: the unreadable file is kept as "
    kept = [line[len(prefix):] for line in lines if line.startswith(prefix)]
    if len(kept) != 1 or not kept[0].startswith(path) or not ASIDE_NAME.match(kept[0][len(path):]):
        raise AssertionError(f"no set-aside line for {path}:\n" + "\n".join(lines))
    return kept[0]


def fifo_at_the_path(service, folder):
    path = os.path.join(folder, "fifo-state")
    os.mkfifo(path)
    lines = run(service, path)
    expect(f"state: not restored, starting afresh: {path}: a FIFO, not a regular file: "
                 "not a runtime state file" in lines, "the FIFO is refused:\n" + "\n".join(lines))
    kept = set_aside_line(lines, path)
    expect(stat.S_ISFIFO(os.lstat(kept).st_mode), "the FIFO is kept as named")
    expect_state_file(path, "the file saved in the FIFO's place")


def damaged_file_set_aside(service, folder):
    path = os.path.join(folder, "damaged-state")
    run(service, path)
    with open(path, "rb") as file:
        saved = file.read()
    damaged = saved.replace(b"activity_count 1\n", b"activity_count 7\n")
    expect(damaged != saved, "the saved file has the activity count the test damages")
    with open(path, "wb") as file:
        file.write(damaged)
    lines = run(service, path)
    expect(any(line.startswith(f"state: not restored, starting afresh: {path}:8: checksum: the file says ")
                     and line.endswith(": the file is damaged") for line in lines),
                 "the damage is named:\n" + "\n".join(lines))
    kept = set_aside_line(lines, path)
    with open(kept, "rb") as file:
        expect(file.read() == damaged, "the damaged file is kept as it was")
    expect_state_file(path, "the file saved after the damaged one")


def mode_owner_and_link_kept(service, folder):
    path = os.path.join(folder, "owned-state")
    run(service, path)
    os.chmod(path, 0o600)
    owner = (4321, 4322) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    os.chown(path, *owner)
    run(service, path)
    info = os.stat(path)
    expect(stat.S_IMODE(info.st_mode) == 0o600, f"mode {stat.S_IMODE(info.st_mode):o} after a save, not 600")
    expect((info.st_uid, info.st_gid) == owner, f"owner {(info.st_uid, info.st_gid)} after a save, not {owner}")

    volume = os.path.join(folder, "volume")
    os.mkdir(volume)
    service_folder = os.path.join(folder, "service")
    os.mkdir(service_folder)
    link = os.path.join(service_folder, "state")
    os.symlink("../volume/state", link)
    run(service, link)
    lines = run(service, link)
    expect(any(line.startswith(f"state: restored from {link}: ") for line in lines),
                 "the second run restores through the link:\n" + "\n".join(lines))
    expect(os.path.islink(link), "the link is kept")
    expect(os.listdir(service_folder) == ["state"], f"only the link in its folder: {os.listdir(service_folder)}")
    expect(os.listdir(volume) == ["state"], f"only the file on the volume: {os.listdir(volume)}")
    expect_state_file(os.path.join(volume, "state"), "the file the link names")


def saving(process, folder, path, before):
    """Waits until the service has begun saving (a temporary file of its own, or a file saved
    since `before`, the identity of what stood at the path): a slow start, under a sanitizer or a
    loaded machine, would otherwise take every kill before the first save."""
    deadline = time.monotonic() + DEADLINE
    while process.poll() is None and time.monotonic() < deadline:
        if own_temporaries(folder, path, process) or identity(path) != before:
            return
        time.sleep(0.0005)


def own_temporaries(folder, path, process):
    """The temporary files `process` wrote (NAME.tmp-PID-SERIAL), not an earlier writer's."""
    name = os.path.basename(path)
    return [entry for entry in temporaries(folder, name) if entry.startswith(f"{name}.tmp-{process.pid}-")]


def identity(path):
    try:
        info = os.stat(path)
        return (info.st_ino, info.st_mtime_ns)
    except FileNotFoundError:
        return None


def kills_leave_at_most_one_temporary_file(service, folder):
    path = os.path.join(folder, "killed-state")
    rng = random.Random(20261220)
    landed = 0
    for kill in range(KILLS):
        before = identity(path)
        process = subprocess.Popen([service, "--rounds", "0", *FAST, "--state", path],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        saving(process, folder, path, before)
        time.sleep(rng.uniform(0, 0.01))
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=DEADLINE)
        left = temporaries(folder, "killed-state")
        landed += 1 if own_temporaries(folder, path, process) else 0
        if not expect(len(left) <= 1, f"after kill {kill + 1}: {left}"):
            break
        if os.path.exists(path):
            expect_state_file(path, f"the state file after kill {kill + 1}")
    expect(landed > 0, f"none of {KILLS} kills landed mid-save: the check proves nothing")
    run(service, path)
    expect(temporaries(folder, "killed-state") == [], "the next save removed what the last kill left")
    print(f"{KILLS} kills, {landed} mid-save")


def planted_names(service, folder):
    path = os.path.join(folder, "planted-state")
    dead = subprocess.Popen(["true"])
    dead.wait()
    # A live process's names are left alone, a dead one's are removed, and neither blocks a save.
    live_names = [f"planted-state.tmp-{os.getpid()}-{serial}" for serial in range(100)]
    dead_names = [f"planted-state.tmp-{dead.pid}-{serial}" for serial in range(100)]
    for name in live_names + dead_names:
        with open(os.path.join(folder, name), "w", encoding="ascii") as file:
            file.write("planted")
    run(service, path)
    expect_state_file(path, "the file saved among planted names")
    expect(temporaries(folder, "planted-state") == sorted(live_names),
                 "the live writer's names are kept, the dead one's removed")


def two_services_at_once(service, folder):
    path = os.path.join(folder, "shared-state")
    processes = [subprocess.Popen([service, "--rounds", "0", *FAST, "--state", path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        if os.path.exists(path):
            expect_state_file(path, "the file two services save")
        time.sleep(0.005)
    for process in processes:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=DEADLINE)
    expect(len(temporaries(folder, "shared-state")) <= 2, "at most one left by each killed writer")
    run(service, path)
    expect_state_file(path, "the file after two services")
    expect(temporaries(folder, "shared-state") == [], "the next save removed both writers' leftovers")


def main():
    service, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for case in (fifo_at_the_path, damaged_file_set_aside, mode_owner_and_link_kept,
                 kills_leave_at_most_one_temporary_file, planted_names, two_services_at_once):
        case_folder = os.path.join(folder, case.__name__)
        os.mkdir(case_folder)
        before = len(PROBLEMS)
        try:
            case(service, case_folder)
        except (AssertionError, subprocess.TimeoutExpired) as error:
            PROBLEMS.append(f"{case.__name__}: {error}")
        print(f"{case.__name__}: {'ok' if len(PROBLEMS) == before else 'FAILED'}")
    for problem in PROBLEMS:
        print(f"problem: {problem}")
    shutil.rmtree(folder, ignore_errors=True)
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())
