library(testthat)
library(tarvemix)
test_check("tarvemix")
