-- wrk script: cycles through discovery, collections and objects requests.
local paths = {
  "/taxii2/",
  "/taxii2/api/collections/",
  "/taxii2/api/collections/orvik-public-iocs/objects/?limit=10",
  "/taxii2/api/collections/orvik-public-iocs/objects/?limit=100",
  "/taxii2/api/collections/orvik-public-iocs/objects/?limit=1000",
  "/taxii2/api/collections/osint-taxii-iocs/objects/?limit=500",
  "/taxii2/api/collections/orvik-public-iocs/objects/?limit=0",
}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
done = function(summary, latency, requests)
  io.write(string.format("non2xx=%d\n", summary.errors.status))
end
