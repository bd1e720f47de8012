// The first-run data folder gate.
// Placeholder until the first-run data folder gate is built: never holds
// start-up back.
async function enforceDataFolder() {
  return false;
}
