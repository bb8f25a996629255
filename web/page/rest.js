// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The JSON API: one call, its answer, and a readable text for every refusal.
export class Refusal extends Error {
  constructor(status, name, message) {
    super(message);
    this.status = status;
    this.name = name;
  }
}

export async function call(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  // From the origin: a page opened as http://user:password@host/ has those in its own address,
  // which fetch refuses to resolve against.
  const response = await fetch(new URL(path, location.origin), init);
  let answer = {};
  try { answer = await response.json(); } catch { /* an empty answer */ }
  if (!response.ok)
    throw new Refusal(response.status, answer.error || `HTTP ${response.status}`, answer.message || '');
  return answer;
}

const texts = {
  NotHomed: 'The head is not homed: press Home first.',
  NotSetUp: 'The axis is not set up: press Home to set the head up and home it.',
  Busy: 'The head is busy: homing runs, or it moves.',
  Stopping: 'The head service is stopping.',
  InvalidArgs: 'Not accepted',
  ServiceUnknown: 'The head service is not running.',
  AccessDenied: 'The head service does not let this front-end do that.',
};

// "The head is not homed: press Home first. (The tilt axis is not homed…)"
export function describe(error) {
  const short = (error.name || '').split('.').pop();
  const text = texts[short];
  if (!text) return `${error.name}: ${error.message}`;
  return error.message ? `${text} (${error.message})` : text;
}
