// Configuration of the in-process Hardhat network that evm-node.js serves.
// A fresh local chain: no forking, so the node never reaches beyond this machine.
// evm-node.js sets the two variables below before it loads Hardhat.
module.exports = {
  networks: {
    hardhat: {
      chainId: Number(process.env.BRISVANE_PEER_CHAIN_ID || 11155111),
      mining: { auto: true, interval: 0 },
      loggingEnabled: false,
    },
  },
  // Nothing is compiled; keep whatever Hardhat might write out of the source tree.
  paths: {
    cache: `${process.env.BRISVANE_PEER_SCRATCH || "/tmp"}/cache`,
    artifacts: `${process.env.BRISVANE_PEER_SCRATCH || "/tmp"}/artifacts`,
  },
};
