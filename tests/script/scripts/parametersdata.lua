-- A small dictionary script: two entries, then a call of a global the sandbox does not have.
function start()
  addParameter(0x0102, "Speed", "uint16", 0, 65535, "", 0, 1)
  addParameter(0xF90B, "Kfactor", "uint32", 0, 4294967295, "", 3, 10)
  ipairs({})
  addParameter(0x0103, "Never", "uint8", 0, 255, "", 0, 1)
end
