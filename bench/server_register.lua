-- wrk script: each request registers a new take (a fresh id per thread and request, and per
-- wrk process when several run at once, each with its own WRK_PROCESS number).
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_number", #threads)
end

local counter = 0
local process = tonumber(os.getenv("WRK_PROCESS") or "0")

function init(args)
  -- Added to the headers of the command line (the token), which a table given to
  -- wrk.format would replace.
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  counter = counter + 1
  local take = string.format("%08x-%04x-4000-8000-%012x", thread_number, process, counter)
  local body = string.format(
    '{"take_id":"%s","sample_rate":48000,"start_frame":%d,"duration_ms":4000}', take, counter * 48000)
  return wrk.format("POST", nil, nil, body)
end
