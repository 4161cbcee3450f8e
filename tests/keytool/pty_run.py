#!/usr/bin/env python3
"""Runs a command whose controlling terminal (and standard input) is a fresh
pseudo-terminal, answers its prompts there, and prints what happened as one
JSON object: exit status (negative: killed by that signal), standard output
and standard error (captured apart from the terminal), everything shown on
the terminal, whether echo was on at each prompt, and whether echo is on
after the run.

Usage: pty_run.py [--answer TEXT | --interrupt]... -- COMMAND [ARG]...
Each --answer is typed, followed by Enter, once the next prompt (a line
ending in ": ") is on the terminal; --interrupt types Ctrl-C instead.
QNMK_SERVICE_KEY_PASSWORD is removed from the command's environment.
"""
import fcntl
import json
import os
import select
import subprocess
import sys
import termios
import time

TIMEOUT = 30.0


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def main():
    args = sys.argv[1:]
    answers = []
    while args and args[0] != "--":
        if args[0] == "--answer":
            # The bytes as given, also when they are not UTF-8.
            answers.append(os.fsencode(args[1]))
            args = args[2:]
        elif args[0] == "--interrupt":
            answers.append(None)
            args = args[1:]
        else:
            sys.exit("unknown option " + args[0])
    command = args[1:]

    master, slave = os.openpty()

    def become_session_leader():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = dict(os.environ)
    env.pop("QNMK_SERVICE_KEY_PASSWORD", None)
    proc = subprocess.Popen(command, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=become_session_leader, env=env, close_fds=True)
    # The test keeps its own end of the slave open, so the terminal's
    # settings can still be read once the command is gone.
    streams = {master: bytearray(), proc.stdout.fileno(): bytearray(), proc.stderr.fileno(): bytearray()}
    open_fds = set(streams)
    tty = streams[master]
    echo_at_prompts = []
    answered = 0
    deadline = time.monotonic() + TIMEOUT

    def drain(timeout):
        ready, _, _ = select.select(list(open_fds), [], [], timeout)
        for fd in ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if chunk:
                streams[fd].extend(chunk)
            elif fd != master:
                open_fds.discard(fd)

    while time.monotonic() < deadline:
        if answered < len(answers) and tty.count(b": ") > answered and tty.endswith(b": "):
            echo_at_prompts.append(echo_on(slave))
            answer = answers[answered]
            os.write(master, b"\x03" if answer is None else answer + b"\n")
            answered += 1
        if proc.poll() is not None and open_fds == {master}:
            break
        drain(0.05)
    else:
        proc.kill()
    status = proc.wait()
    drain(0.1)

    print(json.dumps({
        "status": status,
        "stdout": streams[proc.stdout.fileno()].decode("latin-1"),
        "stderr": streams[proc.stderr.fileno()].decode("latin-1"),
        "tty": bytes(tty).decode("latin-1"),
        "echo_at_prompts": echo_at_prompts,
        "answered": answered,
        "echo_after": echo_on(slave),
    }))


if __name__ == "__main__":
    main()
