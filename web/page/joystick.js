// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The joystick: a knob dragged inside a circle, or the arrow keys. It reports the deflection (x to
// the right, y upwards, each -1..1) whenever it changes, and 0, 0 when let go.
const DEAD_ZONE = 0.08;

export class Joystick {
  constructor(area, knob, onChange) {
    this.area = area;
    this.knob = knob;
    this.onChange = onChange;
    this.keys = new Set();
    this.pointer = null;
    this.x = 0;
    this.y = 0;
    area.addEventListener('pointerdown', (e) => this.grab(e));
    area.addEventListener('pointermove', (e) => this.drag(e));
    for (const kind of ['pointerup', 'pointercancel', 'lostpointercapture'])
      area.addEventListener(kind, (e) => this.release(e));
    document.addEventListener('keydown', (e) => this.key(e, true));
    // A key let go is seen wherever the focus is (also in a text field), or it would drive on.
    document.addEventListener('keyup', (e) => this.key(e, false), true);
    // A page that loses the focus or is hidden lets go of everything: a new grab drives again.
    window.addEventListener('blur', () => this.letGo());
    document.addEventListener('visibilitychange', () => { if (document.hidden) this.letGo(); });
  }

  letGo() {
    if (this.pointer !== null && this.area.hasPointerCapture?.(this.pointer))
      this.area.releasePointerCapture(this.pointer);
    this.pointer = null;
    this.keys.clear();
    if (this.held()) this.set(0, 0);
  }

  grab(e) {
    this.pointer = e.pointerId;
    this.area.setPointerCapture(e.pointerId);
    this.drag(e);
  }

  drag(e) {
    if (e.pointerId !== this.pointer) return;
    const box = this.area.getBoundingClientRect();
    const radius = box.width / 2;
    let x = (e.clientX - box.left - radius) / radius;
    let y = -(e.clientY - box.top - radius) / radius;
    const length = Math.hypot(x, y);
    if (length > 1) { x /= length; y /= length; }
    // A small dead zone about each axis, so that a drag sideways does not creep up or down.
    this.set(Math.abs(x) < DEAD_ZONE ? 0 : x, Math.abs(y) < DEAD_ZONE ? 0 : y);
  }

  release(e) {
    if (e.pointerId !== this.pointer) return;
    this.pointer = null;
    this.set(0, 0);
  }

  key(e, down) {
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (!(e.key in arrows)) return;
    if (!down && !this.keys.has(e.key)) return;
    if (down && e.target.closest?.('input, select, textarea')) return;
    e.preventDefault();
    if (down) this.keys.add(e.key); else this.keys.delete(e.key);
    // Half the speed, full with Shift.
    const share = e.shiftKey ? 1 : 0.5;
    let x = 0, y = 0;
    for (const k of this.keys) { x += arrows[k][0]; y += arrows[k][1]; }
    this.set(x * share, y * share);
  }

  set(x, y) {
    const radius = this.area.clientWidth / 2, knob = this.knob.clientWidth / 2;
    this.knob.style.left = `${radius - knob + x * (radius - knob)}px`;
    this.knob.style.top = `${radius - knob - y * (radius - knob)}px`;
    this.x = x;
    this.y = y;
    this.onChange(x, y);
  }

  held() { return this.x !== 0 || this.y !== 0; }
}
