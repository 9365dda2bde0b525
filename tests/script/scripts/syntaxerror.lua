function start(
  return 1
end
