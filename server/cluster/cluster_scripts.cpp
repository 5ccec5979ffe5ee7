#include "server/cluster/cluster_scripts.h"

namespace {

// What every script begins with: the prefix, netstring fields, a header's
// record, and the publication of a change with the next sequence number.
const char* const kCommon = R"LUA(
local P = ARGV[1]
local META = KEYS[1]
local function enc(t)
  local out = {}
  for i = 1, #t do
    local v = t[i]
    local s
    if type(v) == 'number' then s = string.format('%d', v) else s = tostring(v) end
    out[#out + 1] = #s .. ':' .. s
  end
  return table.concat(out)
end
local FIELDS = {'name', 'home', 'pass', 'limit', 'lgen', 'count', 'total',
                'lastfile', 'lasttime', 'lastip', 'lastaction'}
local DEFAULTS = {'', '', '', '-1', '0', '0', '0', '', '0', '', ''}
local function rec(id)
  local v = redis.call('HMGET', P .. 'h:' .. id, unpack(FIELDS))
  if not v[1] then return nil end
  local t = {id}
  for i = 1, #FIELDS do t[i + 1] = v[i] or DEFAULTS[i] end
  return enc(t)
end
local function publish(fields)
  local seq = redis.call('HINCRBY', META, 'seq', 1)
  local msg = {fields[1], seq, redis.call('HGET', META, 'epoch')}
  for i = 2, #fields do msg[#msg + 1] = fields[i] end
  redis.call('PUBLISH', ARGV[2], enc(msg))
  return seq
end
-- The table must be there and be the caller's.
local function mine(epoch)
  local e = redis.call('HGET', META, 'epoch')
  if not e then return {'notable'} end
  if e ~= epoch then return {'epoch'} end
  return nil
end
-- names leads a name to its first header in table order.
local function reindex(name)
  redis.call('HDEL', P .. 'names', name)
  for _, id in ipairs(redis.call('LRANGE', P .. 'order', 0, -1)) do
    if redis.call('HGET', P .. 'h:' .. id, 'name') == name then
      redis.call('HSET', P .. 'names', name, id)
      return
    end
  end
end
)LUA";

const char* const kSnapshot = R"LUA(
local m = redis.call('HMGET', META, 'epoch', 'seq', 'keycheck')
if not m[1] then return {'none'} end
local out = {'table', m[1], m[2] or '0', m[3] or '', enc(redis.call('HGETALL', P .. 'applied'))}
for _, id in ipairs(redis.call('LRANGE', P .. 'order', 0, -1)) do
  local r = rec(id)
  if r then out[#out + 1] = r end
end
return out
)LUA";

const char* const kSeed = R"LUA(
if redis.call('EXISTS', META) == 1 and ARGV[3] ~= '1' then return {'exists'} end
for _, id in ipairs(redis.call('LRANGE', P .. 'order', 0, -1)) do
  redis.call('DEL', P .. 'h:' .. id)
end
local seq = redis.call('HGET', META, 'seq') or '0'
redis.call('DEL', P .. 'order', P .. 'names', P .. 'applied', META)
redis.call('HSET', META, 'epoch', ARGV[4], 'keycheck', ARGV[5], 'seeded', ARGV[6],
           'nextid', ARGV[7], 'seq', seq)
-- The batches the seeding replica had seen counted: its figures hold them.
local pairs = tonumber(ARGV[8])
for j = 0, pairs - 1 do
  redis.call('HSET', P .. 'applied', ARGV[9 + 2 * j], ARGV[10 + 2 * j])
end
local i = 9 + 2 * pairs
while i + 10 <= #ARGV do
  local id = ARGV[i]
  redis.call('HSET', P .. 'h:' .. id, 'name', ARGV[i + 1], 'home', ARGV[i + 2],
             'pass', ARGV[i + 3], 'limit', ARGV[i + 4], 'lgen', 0, 'count', ARGV[i + 5],
             'total', ARGV[i + 6], 'lastfile', ARGV[i + 7], 'lasttime', ARGV[i + 8],
             'lastip', ARGV[i + 9], 'lastaction', ARGV[i + 10])
  redis.call('RPUSH', P .. 'order', id)
  redis.call('HSETNX', P .. 'names', ARGV[i + 1], id)
  i = i + 11
end
return {'ok', publish({'reload'})}
)LUA";

const char* const kAdd = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
if redis.call('HEXISTS', P .. 'names', ARGV[4]) == 1 then return {'exists'} end
local id = tostring(redis.call('HINCRBY', META, 'nextid', 1))
redis.call('HSET', P .. 'h:' .. id, 'name', ARGV[4], 'home', ARGV[5], 'pass', ARGV[6],
           'limit', ARGV[7], 'lgen', 0, 'count', 0, 'total', 0, 'lastfile', '',
           'lasttime', '0', 'lastip', '', 'lastaction', '')
redis.call('RPUSH', P .. 'order', id)
redis.call('HSET', P .. 'names', ARGV[4], id)
return {'ok', publish({'def', rec(id)}), id}
)LUA";

const char* const kModify = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local id = ARGV[4]
local k = P .. 'h:' .. id
if redis.call('HGET', k, 'name') ~= ARGV[5] then return {'noheader'} end
if ARGV[6] ~= ARGV[5] then
  if redis.call('HGET', P .. 'names', ARGV[5]) == id then
    redis.call('HSET', k, 'name', ARGV[6])
    reindex(ARGV[5])
  end
  redis.call('HSETNX', P .. 'names', ARGV[6], id)
end
redis.call('HSET', k, 'name', ARGV[6], 'home', ARGV[7], 'pass', ARGV[8])
if ARGV[9] == '1' then
  redis.call('HSET', k, 'limit', ARGV[10])
  redis.call('HINCRBY', k, 'lgen', 1)
end
return {'ok', publish({'def', rec(id)})}
)LUA";

const char* const kDelete = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local id = ARGV[4]
local k = P .. 'h:' .. id
if redis.call('HGET', k, 'name') ~= ARGV[5] then return {'noheader'} end
redis.call('DEL', k)
redis.call('LREM', P .. 'order', 0, id)
if redis.call('HGET', P .. 'names', ARGV[5]) == id then reindex(ARGV[5]) end
return {'ok', publish({'del', id})}
)LUA";

const char* const kReset = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local k = P .. 'h:' .. ARGV[4]
if redis.call('EXISTS', k) == 0 then return {'noheader'} end
redis.call('HSET', k, 'count', 0)
return {'ok', publish({'def', rec(ARGV[4])})}
)LUA";

const char* const kOrder = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local order = {}
local placed = {}
for i = 4, #ARGV do
  local id = ARGV[i]
  if not placed[id] and redis.call('EXISTS', P .. 'h:' .. id) == 1 then
    order[#order + 1] = id
    placed[id] = true
  end
end
for _, id in ipairs(redis.call('LRANGE', P .. 'order', 0, -1)) do
  if not placed[id] then
    order[#order + 1] = id
    placed[id] = true
  end
end
redis.call('DEL', P .. 'order')
for i = 1, #order, 1000 do
  redis.call('RPUSH', P .. 'order', unpack(order, i, math.min(i + 999, #order)))
end
local msg = {'order'}
for i = 1, #order do msg[#msg + 1] = order[i] end
return {'ok', publish(msg)}
)LUA";

const char* const kImport = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local old = redis.call('HGETALL', P .. 'names')
local byName = {}
for i = 1, #old, 2 do byName[old[i]] = old[i + 1] end
local used = {}
local order = {}
local i = 4
while i + 9 <= #ARGV do
  local name = ARGV[i]
  local id = byName[name]
  local lgen = 0
  if id and not used[id] then
    lgen = tonumber(redis.call('HGET', P .. 'h:' .. id, 'lgen') or '0') + 1
    redis.call('DEL', P .. 'h:' .. id)
  else
    id = tostring(redis.call('HINCRBY', META, 'nextid', 1))
  end
  used[id] = true
  redis.call('HSET', P .. 'h:' .. id, 'name', name, 'home', ARGV[i + 1], 'pass', ARGV[i + 2],
             'limit', ARGV[i + 3], 'lgen', lgen, 'count', ARGV[i + 4], 'total', ARGV[i + 5],
             'lastfile', ARGV[i + 6], 'lasttime', ARGV[i + 7], 'lastip', ARGV[i + 8],
             'lastaction', ARGV[i + 9])
  order[#order + 1] = id
  i = i + 10
end
for _, id in ipairs(redis.call('LRANGE', P .. 'order', 0, -1)) do
  if not used[id] then redis.call('DEL', P .. 'h:' .. id) end
end
redis.call('DEL', P .. 'order', P .. 'names')
for j = 1, #order do
  redis.call('RPUSH', P .. 'order', order[j])
  redis.call('HSETNX', P .. 'names', redis.call('HGET', P .. 'h:' .. order[j], 'name'), order[j])
end
return {'ok', publish({'reload'})}
)LUA";

const char* const kTake = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local k = P .. 'h:' .. ARGV[4]
local limit = tonumber(redis.call('HGET', k, 'limit'))
if not limit then return {'noheader'} end
if limit < 0 then return {'unlimited'} end
if limit == 0 then return {'usedup'} end
local left = redis.call('HINCRBY', k, 'limit', -1)
local lgen = redis.call('HGET', k, 'lgen') or '0'
return {'taken', left, lgen, publish({'lim', ARGV[4], left})}
)LUA";

const char* const kGiveBack = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
local k = P .. 'h:' .. ARGV[4]
local limit = tonumber(redis.call('HGET', k, 'limit'))
if not limit or limit < 0 or redis.call('HGET', k, 'lgen') ~= ARGV[5] then return {'stale'} end
local left = redis.call('HINCRBY', k, 'limit', 1)
return {'ok', publish({'lim', ARGV[4], left})}
)LUA";

const char* const kBatch = R"LUA(
local refused = mine(ARGV[3])
if refused then return refused end
if tonumber(ARGV[5]) <= tonumber(redis.call('HGET', P .. 'applied', ARGV[4]) or '0') then
  return {'again'}
end
redis.call('HSET', P .. 'applied', ARGV[4], ARGV[5])
local msg = {'cnt', ARGV[4], ARGV[5]}
local dropped = 0
local i = 6
while i + 7 <= #ARGV do
  local k = P .. 'h:' .. ARGV[i]
  if redis.call('EXISTS', k) == 1 then
    local count = redis.call('HINCRBY', k, 'count', ARGV[i + 2])
    local total = redis.call('HINCRBY', k, 'total', ARGV[i + 3])
    if ARGV[i + 5] ~= '' then
      redis.call('HSET', k, 'lastfile', ARGV[i + 4], 'lasttime', ARGV[i + 5],
                 'lastip', ARGV[i + 6], 'lastaction', ARGV[i + 7])
    end
    local v = redis.call('HMGET', k, 'limit', 'lastfile', 'lasttime', 'lastip', 'lastaction')
    msg[#msg + 1] = enc({ARGV[i], count, total, v[1] or '-1', v[2] or '', v[3] or '0',
                         v[4] or '', v[5] or ''})
  else
    dropped = dropped + tonumber(ARGV[i + 1])
  end
  i = i + 8
end
return {'ok', publish(msg), dropped}
)LUA";

const char* const kBeat = R"LUA(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
redis.call('ZADD', P .. 'replicas', now, ARGV[3])
redis.call('HSET', P .. 'replica:' .. ARGV[3], 'info', ARGV[4])
redis.call('PEXPIRE', P .. 'replica:' .. ARGV[3], 60000)
redis.call('ZADD', P .. 'incarnations', now, ARGV[5])
-- Processes gone for a day need no record of their batches.
for _, gone in ipairs(redis.call('ZRANGEBYSCORE', P .. 'incarnations', '-inf', now - 86400000)) do
  redis.call('HDEL', P .. 'applied', gone)
end
redis.call('ZREMRANGEBYSCORE', P .. 'incarnations', '-inf', now - 86400000)
redis.call('ZREMRANGEBYSCORE', P .. 'replicas', '-inf', now - 86400000)
local m = redis.call('HMGET', META, 'epoch', 'seq')
return {'beat', m[1] or '', m[2] or '0'}
)LUA";

struct TEntry {
  const char* Name;
  const char* Body;
};

const std::array<TEntry, kScriptCount> kScripts = {{
    {"snapshot", kSnapshot},
    {"seed", kSeed},
    {"add", kAdd},
    {"modify", kModify},
    {"delete", kDelete},
    {"reset", kReset},
    {"order", kOrder},
    {"import", kImport},
    {"take", kTake},
    {"giveback", kGiveBack},
    {"batch", kBatch},
    {"beat", kBeat},
}};

}  // namespace

const char* ScriptName(TScript script) {
  return kScripts[static_cast<size_t>(script)].Name;
}

const std::string& ScriptText(TScript script) {
  static const std::array<std::string, kScriptCount> texts = [] {
    std::array<std::string, kScriptCount> t;
    for (size_t i = 0; i < kScriptCount; ++i)
      t[i] = std::string("-- tarnhold ") + kScripts[i].Name + "\n" + kCommon + kScripts[i].Body;
    return t;
  }();
  return texts[static_cast<size_t>(script)];
}
