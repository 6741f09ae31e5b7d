#pragma once
// Shared by the replication engine's tests: scratch source and destination trees, profiles saved to the store,
// fake audio files the test converter reads, and a worker initialised over them (not started: tests drive its
// steps directly).
