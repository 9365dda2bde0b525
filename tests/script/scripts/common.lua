-- Loaded before every mode script of the tests.
function commonAnswer()
  return 41
end
