// Shared helpers of the conformance tests: a tolvan-server child process with a fresh database,
// the service API, and clients of the official hosted-service JavaScript library.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createClient } from '@supabase/supabase-js'
import ws from 'ws'

export async function startServer(extraEnv = {}) {
  const bin = process.env.TOLVAN_SERVER_BIN
  if (!bin) throw new Error('TOLVAN_SERVER_BIN is not set')
  const dataDir = mkdtempSync(join(tmpdir(), 'tolvan-conf-'))
  const args = ['--listen', '127.0.0.1:0', '--data-dir', dataDir]
  // Over TLS (run-tls.sh makes the certificate; node trusts its CA through NODE_EXTRA_CA_CERTS).
  if (process.env.TOLVAN_TEST_TLS_CERT) {
    args.push('--tls-cert', process.env.TOLVAN_TEST_TLS_CERT, '--tls-key', process.env.TOLVAN_TEST_TLS_KEY)
  }
  if (process.env.TOLVAN_TEST_ENGINE === 'postgres') {
    const state = process.env.TOLVAN_TEST_PG_STATE
    const admin = readFileSync(join(state, 'url'), 'utf8').trim()
    const name = 'c_' + Math.random().toString(36).slice(2, 12)
    execFileSync('psql', [admin, '-qc', `CREATE DATABASE ${name}`])
    args.push('--database', admin.replace(/postgres$/, name))
  }
  const child = spawn(bin, args, {
    env: { ...process.env, TOLVAN_TEST_HOOKS: '1', QT_LOGGING_RULES: 'tolvan.http.info=false', ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (d) => { stderr += d })
  const url = await new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(/Listening on (https?:\/\/\S+)/)
      if (m) resolve(m[1])
    })
    child.on('exit', (code) => reject(new Error(`server exited ${code}: ${stderr}`)))
  })
  const anonKey = execFileSync(bin, ['print-anon-key', '--data-dir', dataDir]).toString().trim()
  return {
    url,
    anonKey,
    stop() {
      child.kill('SIGTERM')
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

export async function api(server, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  const res = await fetch(server.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  return { status: res.status, body: await res.json() }
}

export async function register(server, name) {
  const r = await api(server, 'POST', '/api/auth/register', {
    username: name, email: `${name}@example.test`, password: 'secret-pass', displayName: name,
  })
  const { token, refreshToken, user } = r.body.data
  return { ...user, token, refreshToken }
}

export async function makeContacts(server, a, b) {
  await api(server, 'POST', '/api/contacts/request', { contactEmail: b.email }, a.token)
  const pending = await api(server, 'GET', '/api/contacts/pending', undefined, b.token)
  const request = pending.body.data.requests.find((r) => r.userId === a.id)
  await api(server, 'POST', '/api/contacts/accept', { requestId: request.id }, b.token)
}

export async function conversation(server, a, b) {
  const r = await api(server, 'POST', '/api/conversations', { type: 'one_on_one', participantIds: [b.id] }, a.token)
  return r.body.data.conversation.id
}

const clients = []

/// Disconnects every client made by clientFor, so no reconnect timer keeps the test process alive.
export async function closeClients() {
  for (const client of clients.splice(0)) {
    await client.removeAllChannels()
    client.realtime.disconnect()
  }
}

/// A client of the official library signed in as `user` through the session the service issued.
export async function clientFor(server, user, realtime = {}) {
  const client = createClient(server.url, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws, params: { eventsPerSecond: 10 }, ...realtime },
  })
  clients.push(client)
  const { error } = await client.auth.setSession({ access_token: user.token, refresh_token: user.refreshToken })
  if (error) throw error
  return client
}

export function subscribe(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel)
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status))
    })
  })
}

/// Collects what a callback receives; `next()` waits for the next item.
export function collector() {
  const items = []
  const waiters = []
  return {
    items,
    push(item) {
      items.push(item)
      const w = waiters.shift()
      if (w) w()
    },
    async next(timeoutMs = 5000) {
      const index = this.seen ?? 0
      const deadline = Date.now() + timeoutMs
      while (items.length <= index) {
        if (Date.now() > deadline) throw new Error('timed out waiting for a notice')
        await new Promise((r) => { waiters.push(r); setTimeout(r, 50) })
      }
      this.seen = index + 1
      return items[index]
    },
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
