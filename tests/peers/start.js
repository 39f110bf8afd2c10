// Starting the test peers from Node tests (node --test, Playwright).
//
//   const { startEvmNode, startSolanaNode } = require("../peers/start");
//   const evm = await startEvmNode();          // evm.info is the ready line, evm.url its url
//   await evm.setBalance(address, 10n ** 18n); // 1 ETH
//   await evm.mint(address, 5n * 10n ** 18n);  // 5 TST
//   const sol = await startSolanaNode();
//   await sol.airdrop(address, 2_000_000_000n);
//   const { mint } = await sol.call("test_createMint", [{ decimals: 6 }]);
//   ...
//   await evm.stop(); await sol.stop();
//
// The wallet reaches them through BRISVANE_RPC_SEPOLIA = evm.url and
// BRISVANE_RPC_SOLANA_DEVNET = sol.url. This module needs nothing beyond Node
// itself; the peers need their npm packages (tests/peers/install), and a
// peer started without them ends at once, saying so.
"use strict";

const { spawn } = require("node:child_process");
const path = require("node:path");
const { problem: packagesProblem } = require("../support/npm_packages");

// How long a peer may take to start, or to end once its input is closed:
// the ready line, or its end, ends the wait as it comes; the bound is for a
// loaded machine.
const PATIENCE_MS = 120000;
const DEFAULT_READY_TIMEOUT_MS = PATIENCE_MS;
const running = new Set();

// A JSON-RPC error answer, with the node's code, message and data.
class RpcCallError extends Error {
  constructor(method, error) {
    super(`${method}: ${error.message} (code ${error.code})`);
    this.code = error.code;
    this.rpcMessage = error.message;
    this.data = error.data;
  }
}

// One JSON-RPC 2.0 call; the result, or a thrown RpcCallError.
async function rpc(url, method, params = []) {
  const response = await fetch(url, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method}: HTTP ${response.status}: ${text}`);
  const answer = JSON.parse(text);
  if (answer.error) throw new RpcCallError(method, answer.error);
  return answer.result;
}

const hexQuantity = (value) => `0x${BigInt(value).toString(16)}`;
const word = (hex) => hex.replace(/^0x/, "").toLowerCase().padStart(64, "0");

// Starts `node <script> <args>` from this folder and waits for its ready line.
function startPeer(script, { args = [], env = process.env, readyTimeoutMs = DEFAULT_READY_TIMEOUT_MS } = {}) {
  const missing = packagesProblem(__dirname, `${__dirname}/install`);
  if (missing) return Promise.reject(new Error(missing));
  const child = spawn(process.execPath, [path.join(__dirname, script), ...args], {
    stdio: ["pipe", "pipe", "inherit"],
    env,
  });
  running.add(child);
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  exited.then(() => running.delete(child));

  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), PATIENCE_MS);
    await exited;
    clearTimeout(timer);
  };

  return new Promise((resolve, reject) => {
    let buffered = "";
    const timer = setTimeout(() => {
      fail(new Error(`${script} gave no ready line within ${readyTimeoutMs} ms`));
    }, readyTimeoutMs);
    const onData = (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      child.stdout.off("data", onData);
      child.off("exit", onExit);
      child.stdout.resume(); // nothing more is expected; never let the pipe fill
      let info;
      try {
        info = JSON.parse(buffered.slice(0, end));
      } catch {
        return fail(new Error(`${script} wrote a ready line that is not JSON: ${buffered.slice(0, end)}`));
      }
      const call = (method, params) => rpc(info.url, method, params);
      resolve({ info, url: info.url, pid: child.pid, call, stop, exited });
    };
    const onExit = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${script} ended before it was ready (${signal ?? `exit code ${code}`})`));
    };
    const fail = (error) => {
      child.stdout.off("data", onData);
      child.off("exit", onExit);
      child.kill("SIGKILL");
      reject(error);
    };
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", onData);
    child.once("exit", onExit);
  });
}

// The Hardhat node (evm-node.js). Options: port, chainId, readyTimeoutMs, env.
async function startEvmNode(options = {}) {
  const args = [];
  if (options.port !== undefined) args.push("--port", String(options.port));
  if (options.chainId !== undefined) args.push("--chain-id", String(options.chainId));
  const peer = await startPeer("evm-node.js", { ...options, args });
  const { info } = peer;
  // ETH for `address`, in wei (the balance is set, not added to).
  peer.setBalance = (address, wei) => peer.call("hardhat_setBalance", [address, hexQuantity(wei)]);
  // Mints `amount` base units of the ERC-20 (info.token) to `address`; the transaction hash.
  peer.mint = (address, amount) =>
    peer.call("eth_sendTransaction", [
      { from: info.deployer, to: info.token, data: `${info.mint_selector}${word(address)}${word(hexQuantity(amount))}` },
    ]);
  return peer;
}

// The Solana runtime (solana-node.js). Options: port, genesisHash, readyTimeoutMs, env.
async function startSolanaNode(options = {}) {
  const args = [];
  if (options.port !== undefined) args.push("--port", String(options.port));
  if (options.genesisHash !== undefined) args.push("--genesis-hash", options.genesisHash);
  const peer = await startPeer("solana-node.js", { ...options, args });
  peer.airdrop = (address, lamports) => peer.call("test_airdrop", [address, BigInt(lamports).toString()]);
  return peer;
}

// Peers still running when the test process exits are killed with it.
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

module.exports = { startPeer, startEvmNode, startSolanaNode, rpc, RpcCallError };
