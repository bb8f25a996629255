// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The pan dial (a turn, zero at the top, clockwise) and the tilt bar (the travel, MaxPosition at
// the top), drawn on canvases, and the microsteps shown beside them.

// The position as the page shows it: within the turn for an axis whose ends are joined (as its
// degrees are: during homing the controller counts below 0), nothing for a bounded axis while homing
// redefines its count.
export function stepsText(axis) {
  if (!axis) return '–';
  const r = axis.rotation_steps;
  if (axis.ends_joined && r > 0) return String(((axis.position % r) + r) % r);
  if (axis.homing_phase && axis.homing_phase !== 'idle') return '–';
  return String(axis.position);
}

export function drawDial(canvas, axis) {
  const g = canvas.getContext('2d'), w = canvas.width, r = w / 2 - 12;
  g.clearRect(0, 0, w, canvas.height);
  g.save();
  g.translate(w / 2, canvas.height / 2);
  g.lineWidth = 2;
  g.strokeStyle = '#90a4ae';
  g.beginPath(); g.arc(0, 0, r, 0, 2 * Math.PI); g.stroke();
  g.fillStyle = '#455a64';
  g.font = '12px system-ui';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  for (let d = 0; d < 360; d += 30) {
    const a = (d - 90) * Math.PI / 180;
    g.beginPath();
    g.moveTo(Math.cos(a) * (r - 6), Math.sin(a) * (r - 6));
    g.lineTo(Math.cos(a) * r, Math.sin(a) * r);
    g.stroke();
    if (d % 90 === 0) g.fillText(`${d}`, Math.cos(a) * (r - 18), Math.sin(a) * (r - 18));
  }
  if (axis) {
    const a = (axis.degrees - 90) * Math.PI / 180;
    g.strokeStyle = getComputedStyle(document.body).getPropertyValue('--pan') || '#1f77b4';
    g.lineWidth = 5;
    g.lineCap = 'round';
    g.beginPath(); g.moveTo(0, 0); g.lineTo(Math.cos(a) * (r - 24), Math.sin(a) * (r - 24)); g.stroke();
  }
  g.restore();
}

export function drawBar(canvas, axis) {
  const g = canvas.getContext('2d'), w = canvas.width, h = canvas.height, top = 10, bottom = h - 10;
  g.clearRect(0, 0, w, h);
  g.fillStyle = '#eceff1';
  g.fillRect(w / 2 - 12, top, 24, bottom - top);
  g.strokeStyle = '#90a4ae';
  g.strokeRect(w / 2 - 12, top, 24, bottom - top);
  if (!axis || axis.max_position <= axis.min_position) return;
  const share = (axis.position - axis.min_position) / (axis.max_position - axis.min_position);
  const y = bottom - Math.min(1, Math.max(0, share)) * (bottom - top);
  g.fillStyle = getComputedStyle(document.body).getPropertyValue('--tilt') || '#d62728';
  g.fillRect(w / 2 - 12, y, 24, bottom - y);
  g.fillRect(w / 2 - 20, y - 2, 40, 4);
}
