// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The page's plot and readout in node, on a canvas that records what is drawn.
import assert from 'node:assert/strict';
import { Plot } from '../../web/page/plot.js';
import { stepsText } from '../../web/page/gauges.js';

// A canvas whose context records each call (and ignores what is set on it).
function recordingCanvas() {
  const calls = [];
  const context = new Proxy({}, { get: (_, name) => (...args) => calls.push([name, ...args]), set: () => true });
  return { calls, canvas: { width: 600, height: 200, clientWidth: 600, getContext: () => context } };
}

// The pan across 0/360 and back: a new stroke at each crossing, never a line across the plot.
globalThis.performance = { now: () => 1000 };
const { calls, canvas } = recordingCanvas();
const plot = new Plot(canvas, 60);
for (const pan of [350, 355, 359, 2, 6, 3, 358, 354]) plot.add(pan, 10);
plot.draw();
const path = calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo');
let previous;
for (const [name, , y] of path) {
  if (name === 'lineTo') assert.ok(Math.abs(y - previous) < 100, `a line across the plot: ${previous} -> ${y}`);
  previous = y;
}
// Five grid lines, the pan's start and its two crossings, the tilt's start.
assert.equal(path.filter((c) => c[0] === 'moveTo').length, 9);

// The readout: the pan within the turn while homing counts below 0, a bounded axis blank while homing.
assert.equal(stepsText({ position: -216, rotation_steps: 51200, ends_joined: true, homing_phase: 'measure' }), '50984');
assert.equal(stepsText({ position: 51300, rotation_steps: 51200, ends_joined: true, homing_phase: 'idle' }), '100');
assert.equal(stepsText({ position: -40, rotation_steps: 51200, ends_joined: false, homing_phase: 'search' }), '–');
assert.equal(stepsText({ position: 12800, rotation_steps: 51200, ends_joined: false, homing_phase: 'idle' }), '12800');
assert.equal(stepsText(undefined), '–');
console.log('page checks passed');
