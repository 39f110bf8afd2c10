// What both peers share: the command line, the ready line and the end.
//
// A peer writes exactly one line on its standard output, a JSON object, once it
// answers requests; everything else it has to say goes to standard error, so a
// parent that reads only that line never blocks the peer on a full pipe.
// The peer lives as long as its standard input stays open: its parent holds the
// write end of that pipe, so the peer ends when the parent closes it or dies,
// however the parent dies. SIGTERM and SIGINT end it too.
"use strict";

class UsageError extends Error {}

// "--name value" and "--name=value" pairs; anything else is refused.
function parseOptions(argv, known) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const match = /^--([a-z-]+)(?:=(.*))?$/.exec(argv[i]);
    if (!match || !known.includes(match[1])) {
      throw new UsageError(`unknown option ${argv[i]} (known: ${known.map((k) => `--${k}`).join(", ")})`);
    }
    let value = match[2];
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new UsageError(`option --${match[1]} needs a value`);
      value = argv[++i];
    }
    options[match[1]] = value;
  }
  return options;
}

function parsePort(text) {
  if (text === undefined) return 0;
  const port = Number(text);
  if (!/^[0-9]+$/.test(text) || port > 65535) throw new UsageError(`bad port ${text}`);
  return port;
}

// Runs `cleanup` once, then exits, when the parent lets go. A cleanup that
// hangs (a client holding a connection open) does not keep the peer alive.
function liveUntilParentGoes(cleanup) {
  let ending = false;
  const end = async (code) => {
    if (ending) return;
    ending = true;
    setTimeout(() => process.exit(code), 2000).unref();
    try {
      await cleanup();
    } catch (error) {
      process.stderr.write(`peer: cleanup failed: ${error && error.stack ? error.stack : error}\n`);
    }
    process.exit(code);
  };
  process.stdin.on("end", () => end(0));
  process.stdin.on("close", () => end(0));
  process.stdin.on("error", () => end(0));
  process.stdin.resume();
  process.on("SIGTERM", () => end(0));
  process.on("SIGINT", () => end(0));
  process.on("SIGHUP", () => end(0));
  return end;
}

function announce(ready) {
  process.stdout.write(`${JSON.stringify(ready)}\n`);
}

// Start-up failures end the peer before any ready line, with the cause on
// standard error and a non-zero status: the parent sees the output end.
function failStart(error) {
  const why = error instanceof UsageError ? error.message : error && error.stack ? error.stack : error;
  process.stderr.write(`peer failed to start: ${why}\n`);
  process.exit(1);
}

module.exports = { UsageError, parseOptions, parsePort, liveUntilParentGoes, announce, failStart };
