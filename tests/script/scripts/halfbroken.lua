-- Defines start, then fails at load time: start must stay, stop never comes to be.
function start()
  return 3
end

print("the sandbox has no print")

function stop()
  return 4
end
