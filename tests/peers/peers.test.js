// The test peers are real nodes, judged by independent clients: ethers for the
// EVM node, @solana/web3.js and @solana/spl-token for the Solana runtime.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { ethers } = require("ethers");
const web3 = require("@solana/web3.js");
const bs58 = require("bs58");
const { startEvmNode, startSolanaNode, rpc, RpcCallError } = require("./start");
const { quietRequire } = require("./quiet_require");
const spl = quietRequire("@solana/spl-token");

const DEVNET_GENESIS_HASH = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";
const ERC20_ABI = [
  "function name() view returns (string)",
  "function symbol() view returns (string)",
  "function decimals() view returns (uint8)",
  "function balanceOf(address) view returns (uint256)",
  "function transfer(address,uint256) returns (bool)",
];

async function rejects(promise, check) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof RpcCallError, `expected a JSON-RPC error, got ${error}`);
    check(error);
    return true;
  });
}

test.describe("EVM node", () => {
  let evm;
  let provider;
  test.before(async () => {
    evm = await startEvmNode();
    provider = new ethers.JsonRpcProvider(evm.url, new ethers.Network("sepolia", 11155111n), {
      staticNetwork: true,
      cacheTimeout: -1, // every read asks the node
    });
  });
  test.after(async () => {
    provider?.destroy();
    await evm?.stop();
  });

  test("serves chain 11155111 on 127.0.0.1", async () => {
    assert.match(evm.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(evm.info.chain_id, 11155111);
    assert.equal(await evm.call("eth_chainId", []), "0xaa36a7");
  });

  test("hardhat_setBalance funds any address", async () => {
    const address = ethers.Wallet.createRandom().address.toLowerCase();
    assert.equal(await provider.getBalance(address), 0n);
    await evm.setBalance(address, 1234n * 10n ** 15n);
    assert.equal(await provider.getBalance(address), 1234n * 10n ** 15n);
  });

  test("the ERC-20 mints to any address and reads back through its ABI", async () => {
    const holder = ethers.Wallet.createRandom().address;
    const token = new ethers.Contract(evm.info.token, ERC20_ABI, provider);
    assert.equal(await token.name(), "Test Token");
    assert.equal(await token.symbol(), evm.info.token_symbol);
    assert.equal(await token.decimals(), BigInt(evm.info.token_decimals));
    assert.equal(evm.info.mint_selector, ethers.id("mint(address,uint256)").slice(0, 10));

    // The mint exactly as a test without ethers sends it: the documented call data.
    const data = evm.info.mint_selector + holder.slice(2).toLowerCase().padStart(64, "0") +
      (5n * 10n ** 18n).toString(16).padStart(64, "0");
    const hash = await evm.call("eth_sendTransaction", [{ from: evm.info.deployer, to: evm.info.token, data }]);
    assert.equal((await provider.getTransactionReceipt(hash)).status, 1);
    assert.equal(await token.balanceOf(holder), 5n * 10n ** 18n);
    await evm.mint(holder, 1n);
    assert.equal(await token.balanceOf(holder), 5n * 10n ** 18n + 1n);
  });

  test("a funded key signs an EIP-1559 token transfer that the node mines", async () => {
    const sender = ethers.Wallet.createRandom().connect(provider);
    const recipient = ethers.Wallet.createRandom().address;
    await evm.setBalance(sender.address, 10n ** 18n);
    await evm.mint(sender.address, 1000n);
    const token = new ethers.Contract(evm.info.token, ERC20_ABI, sender);
    const sent = await token.transfer(recipient, 400n);
    assert.equal(sent.type, 2);
    const receipt = await sent.wait();
    assert.equal(receipt.status, 1);
    assert.equal(await token.balanceOf(sender.address), 600n);
    assert.equal(await token.balanceOf(recipient), 400n);
    assert.equal(await provider.getBalance(sender.address), 10n ** 18n - receipt.gasUsed * receipt.gasPrice);
  });

  test("answers every query the wallet makes before a send", async () => {
    const from = ethers.Wallet.createRandom().address.toLowerCase();
    await evm.setBalance(from, 10n ** 18n);
    const quantity = /^0x(0|[1-9a-f][0-9a-f]*)$/;
    assert.equal(await evm.call("eth_getTransactionCount", [from, "pending"]), "0x0");
    assert.equal(await evm.call("eth_getCode", [from, "latest"]), "0x");
    assert.notEqual(await evm.call("eth_getCode", [evm.info.token.toLowerCase(), "latest"]), "0x");
    const estimate = await evm.call("eth_estimateGas", [{ from, to: evm.info.deployer, value: "0x1", data: "0x" }]);
    // Hardhat's estimate for a plain transfer is 21001, one above its intrinsic
    // cost of 21000 (geth answers 21000); tests of the gas margin must expect it.
    assert.equal(estimate, "0x5209");
    const block = await evm.call("eth_getBlockByNumber", ["latest", false]);
    assert.match(block.baseFeePerGas, quantity);
    assert.match(await evm.call("eth_maxPriorityFeePerGas", []), quantity);
    assert.match(await evm.call("eth_gasPrice", []), quantity);
    assert.equal(await evm.call("eth_getBalance", [from, "latest"]), "0xde0b6b3a7640000");
  });

  test("the bytes32 token answers symbol() with one bytes32 word", async () => {
    const address = evm.info.bytes32_token;
    const call = (data) => evm.call("eth_call", [{ data, to: address }, "latest"]);
    const symbol = await call(ethers.id("symbol()").slice(0, 10));
    assert.equal(symbol, ethers.encodeBytes32String(evm.info.bytes32_token_symbol));
    assert.equal(symbol.length, 2 + 64);
    assert.equal(ethers.decodeBytes32String(symbol), "OLD");
    assert.equal(BigInt(await call(ethers.id("decimals()").slice(0, 10))), BigInt(evm.info.bytes32_token_decimals));
    const owner = ethers.Wallet.createRandom().address.slice(2).toLowerCase().padStart(64, "0");
    const balance = await call(ethers.id("balanceOf(address)").slice(0, 10) + owner);
    assert.equal(BigInt(balance), BigInt(evm.info.bytes32_token_balance));
    await rejects(call(ethers.id("name()").slice(0, 10)), (error) => assert.match(error.message, /revert/i));
  });

  test("another chain id on request", async () => {
    const other = await startEvmNode({ chainId: 84532 });
    try {
      assert.equal(await other.call("eth_chainId", []), "0x14a34");
    } finally {
      await other.stop();
    }
  });
});

test.describe("Solana runtime", () => {
  let sol;
  let connection;
  test.before(async () => {
    sol = await startSolanaNode();
    connection = new web3.Connection(sol.url, { commitment: "confirmed", disableRetryOnRateLimit: true });
  });
  test.after(async () => {
    await sol?.stop();
  });

  const airdropped = async (lamports) => {
    const key = web3.Keypair.generate();
    await sol.airdrop(key.publicKey.toBase58(), lamports);
    return key;
  };

  test("reports the devnet genesis hash, or the one asked for", async () => {
    assert.equal(sol.info.genesis_hash, DEVNET_GENESIS_HASH);
    assert.equal(await connection.getGenesisHash(), DEVNET_GENESIS_HASH);
    const mainnet = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
    const other = await startSolanaNode({ genesisHash: mainnet });
    try {
      assert.equal(await other.call("getGenesisHash", []), mainnet);
    } finally {
      await other.stop();
    }
  });

  test("test_airdrop funds an address, once or repeatedly", async () => {
    const key = web3.Keypair.generate();
    assert.equal(await connection.getBalance(key.publicKey), 0);
    assert.equal(await connection.getAccountInfo(key.publicKey), null);
    await sol.airdrop(key.publicKey.toBase58(), 2_000_000_000n);
    await sol.airdrop(key.publicKey.toBase58(), 2_000_000_000n); // the same transaction twice
    const answer = await sol.call("getBalance", [key.publicKey.toBase58(), { commitment: "confirmed" }]);
    assert.equal(typeof answer.context.slot, "number");
    assert.equal(answer.value, 4_000_000_000);
    const info = await connection.getAccountInfo(key.publicKey);
    assert.equal(info.lamports, 4_000_000_000);
    assert.ok(info.owner.equals(web3.SystemProgram.programId));
  });

  test("a legacy SOL transfer signed by web3.js moves amount + fee", async () => {
    const sender = await airdropped(3_000_000_000n);
    const recipient = web3.Keypair.generate().publicKey;
    const amount = 1_250_000_000;
    const { blockhash } = await connection.getLatestBlockhash();
    const tx = new web3.Transaction({ feePayer: sender.publicKey, recentBlockhash: blockhash }).add(
      web3.SystemProgram.transfer({ fromPubkey: sender.publicKey, toPubkey: recipient, lamports: amount }),
    );
    tx.sign(sender);
    const message = tx.serializeMessage();
    assert.equal(message.length, 150); // the wallet's transfer message has this layout
    const fee = await connection.getFeeForMessage(tx.compileMessage());
    assert.equal(fee.value, sol.info.lamports_per_signature);
    const wire = tx.serialize().toString("base64");
    assert.equal(wire.length, 288);

    const signature = await sol.call("sendTransaction", [wire, { encoding: "base64", preflightCommitment: "confirmed" }]);
    assert.equal(signature, bs58.encode(tx.signature));
    assert.equal(await connection.getBalance(sender.publicKey), 3_000_000_000 - amount - fee.value);
    assert.equal(await connection.getBalance(recipient), amount);
    const status = await connection.getSignatureStatus(signature);
    assert.equal(status.value.err, null);
    assert.equal(status.value.confirmationStatus, "finalized");

    // The node moved on: the old blockhash is spent, and the same bytes are refused.
    assert.notEqual((await connection.getLatestBlockhash()).blockhash, blockhash);
    assert.equal((await connection.getFeeForMessage(tx.compileMessage())).value, null);
    await rejects(sol.call("sendTransaction", [wire, { encoding: "base64" }]), (error) => assert.equal(error.code, -32002));
    assert.equal(await connection.getBalance(recipient), amount);
  });

  test("sendTransaction takes base58 too", async () => {
    const sender = await airdropped(1_000_000_000n);
    const recipient = web3.Keypair.generate().publicKey;
    const { blockhash } = await connection.getLatestBlockhash();
    const tx = new web3.Transaction({ feePayer: sender.publicKey, recentBlockhash: blockhash }).add(
      web3.SystemProgram.transfer({ fromPubkey: sender.publicKey, toPubkey: recipient, lamports: 890880 }),
    );
    tx.sign(sender);
    assert.equal(await sol.call("sendTransaction", [bs58.encode(tx.serialize())]), bs58.encode(tx.signature));
    assert.equal(await connection.getBalance(recipient), 890880);
  });

  test("refused transactions change nothing and carry the runtime's reason", async () => {
    const sender = await airdropped(1_000_000_000n);
    const recipient = web3.Keypair.generate().publicKey;
    const transfer = async (lamports, { blockhash } = {}) => {
      blockhash ??= (await connection.getLatestBlockhash()).blockhash;
      const tx = new web3.Transaction({ feePayer: sender.publicKey, recentBlockhash: blockhash }).add(
        web3.SystemProgram.transfer({ fromPubkey: sender.publicKey, toPubkey: recipient, lamports }),
      );
      tx.sign(sender);
      return tx.serialize();
    };

    await rejects(sol.call("sendTransaction", [(await transfer(2_000_000_000)).toString("base64"), { encoding: "base64" }]),
      (error) => {
        assert.equal(error.code, -32002);
        assert.equal(error.rpcMessage, "Transaction simulation failed: Error processing Instruction 0: custom program error: 0x1");
        assert.deepEqual(error.data.err, { InstructionError: [0, { Custom: 1 }] });
        assert.ok(error.data.logs.some((line) => line.includes("insufficient lamports")), error.data.logs.join("\n"));
      });

    const tampered = await transfer(1000);
    tampered[1] ^= 0x01; // first byte of the signature
    await rejects(sol.call("sendTransaction", [tampered.toString("base64"), { encoding: "base64" }]),
      (error) => assert.deepEqual([error.code, error.rpcMessage], [-32003, "Transaction signature verification failure"]));

    const stale = await transfer(1000, { blockhash: web3.Keypair.generate().publicKey.toBase58() });
    await rejects(sol.call("sendTransaction", [stale.toString("base64"), { encoding: "base64" }]),
      (error) => assert.equal(error.rpcMessage, "Transaction simulation failed: Blockhash not found"));

    await rejects(sol.call("sendTransaction", ["AAAA", { encoding: "base64" }]), (error) => assert.equal(error.code, -32602));
    assert.equal(await connection.getBalance(sender.publicKey), 1_000_000_000);
    assert.equal(await connection.getBalance(recipient), 0);
  });

  test("token accounts by owner, jsonParsed, over both token programs", async () => {
    const owner = web3.Keypair.generate().publicKey;
    const classic = await sol.call("test_createMint", [{ decimals: 6 }]);
    const t22 = await sol.call("test_createMint", [{ decimals: 9, program: "spl-token-2022" }]);
    assert.equal(classic.program, spl.TOKEN_PROGRAM_ID.toBase58());
    assert.equal(t22.program, spl.TOKEN_2022_PROGRAM_ID.toBase58());

    const minted = await sol.call("test_mintTo", [{ mint: classic.mint, owner: owner.toBase58(), amount: 1 }]);
    const ata = spl.getAssociatedTokenAddressSync(new web3.PublicKey(classic.mint), owner);
    assert.equal(minted.account, ata.toBase58());
    const second = await sol.call("test_createTokenAccount", [{ mint: classic.mint, owner: owner.toBase58(), associated: false }]);
    await sol.call("test_mintTo", [{ mint: classic.mint, account: second.account, amount: "18446744073709551614" }]);
    await sol.call("test_mintTo", [{ mint: t22.mint, owner: owner.toBase58(), amount: 2_500_000_000 }]);

    // Exactly the wallet's request.
    const byProgram = (programId) =>
      sol.call("getTokenAccountsByOwner", [owner.toBase58(), { programId }, { encoding: "jsonParsed", commitment: "confirmed" }]);
    const classicAnswer = await byProgram(spl.TOKEN_PROGRAM_ID.toBase58());
    assert.equal(typeof classicAnswer.context.slot, "number");
    assert.deepEqual(classicAnswer.value.map((entry) => entry.pubkey), [ata.toBase58(), second.account].sort());
    const first = classicAnswer.value.find((entry) => entry.pubkey === ata.toBase58()).account;
    assert.equal(first.owner, spl.TOKEN_PROGRAM_ID.toBase58());
    assert.equal(first.space, 165);
    assert.equal(first.data.program, "spl-token");
    assert.equal(first.data.space, 165);
    assert.equal(first.data.parsed.type, "account");
    assert.deepEqual(first.data.parsed.info, {
      isNative: false,
      mint: classic.mint,
      owner: owner.toBase58(),
      state: "initialized",
      tokenAmount: { amount: "1", decimals: 6, uiAmount: 0.000001, uiAmountString: "0.000001" },
    });
    const big = classicAnswer.value.find((entry) => entry.pubkey === second.account).account.data.parsed.info.tokenAmount;
    assert.deepEqual(big, {
      amount: "18446744073709551614",
      decimals: 6,
      uiAmount: 18446744073709.551614,
      uiAmountString: "18446744073709.551614",
    });

    const t22Answer = await byProgram(spl.TOKEN_2022_PROGRAM_ID.toBase58());
    assert.equal(t22Answer.value.length, 1);
    const t22Account = t22Answer.value[0].account;
    assert.equal(t22Account.data.program, "spl-token-2022");
    assert.equal(t22Account.data.parsed.info.mint, t22.mint);
    assert.deepEqual(t22Account.data.parsed.info.tokenAmount,
      { amount: "2500000000", decimals: 9, uiAmount: 2.5, uiAmountString: "2.5" });

    // The same holdings through web3.js, and decoded from raw bytes by spl-token.
    const parsed = await connection.getParsedTokenAccountsByOwner(owner, { mint: new web3.PublicKey(classic.mint) });
    assert.equal(parsed.value.length, 2);
    const raw = await spl.getAccount(connection, new web3.PublicKey(second.account), "confirmed");
    assert.equal(raw.amount, 18446744073709551614n);
    assert.ok(raw.owner.equals(owner));
    const mint = await spl.getMint(connection, new web3.PublicKey(t22.mint), "confirmed", spl.TOKEN_2022_PROGRAM_ID);
    assert.equal(mint.supply, 2_500_000_000n);
    assert.equal(mint.decimals, 9);

    const stranger = web3.Keypair.generate().publicKey.toBase58();
    const none = await sol.call("getTokenAccountsByOwner", [stranger, { programId: spl.TOKEN_PROGRAM_ID.toBase58() }, { encoding: "jsonParsed" }]);
    assert.deepEqual(none.value, []);
  });

  test("token accounts made by sent transactions are found too", async () => {
    const payer = await airdropped(1_000_000_000n);
    const owner = web3.Keypair.generate().publicKey;
    const { mint } = await sol.call("test_createMint", [{ decimals: 0 }]);
    const ata = spl.getAssociatedTokenAddressSync(new web3.PublicKey(mint), owner);
    const { blockhash } = await connection.getLatestBlockhash();
    const tx = new web3.Transaction({ feePayer: payer.publicKey, recentBlockhash: blockhash }).add(
      spl.createAssociatedTokenAccountInstruction(payer.publicKey, ata, owner, new web3.PublicKey(mint)),
    );
    tx.sign(payer);
    await connection.sendRawTransaction(tx.serialize());
    const answer = await connection.getParsedTokenAccountsByOwner(owner, { programId: spl.TOKEN_PROGRAM_ID });
    assert.deepEqual(answer.value.map((entry) => entry.pubkey.toBase58()), [ata.toBase58()]);
    assert.equal(answer.value[0].account.data.parsed.info.tokenAmount.amount, "0");
  });

  test("answers malformed requests the way a node does", async () => {
    await rejects(sol.call("getBalance", ["not-a-key"]), (error) => assert.equal(error.code, -32602));
    await rejects(sol.call("noSuchMethod", []), (error) => assert.deepEqual([error.code, error.rpcMessage], [-32601, "Method not found"]));
    await rejects(sol.call("getTokenAccountsByOwner", [web3.Keypair.generate().publicKey.toBase58(),
      { programId: web3.SystemProgram.programId.toBase58() }, { encoding: "jsonParsed" }]),
    (error) => assert.equal(error.rpcMessage, "Invalid param: unrecognized Token program id"));
    const response = await fetch(sol.url, { method: "POST", headers: { "content-type": "application/json" }, body: "{" });
    assert.deepEqual(await response.json(), { jsonrpc: "2.0", error: { code: -32700, message: "Parse error" }, id: null });
  });
});

test("a peer ends when its parent closes its input", async () => {
  const sol = await startSolanaNode();
  await sol.stop();
  const ended = await sol.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
  await assert.rejects(rpc(sol.url, "getGenesisHash", []));
});
