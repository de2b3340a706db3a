# Runs the testthat suite against the package installed in the private
# library (R_LIBS), failing on any failed test.
library(testthat)
res <- testthat::test_dir("tests/testthat", package = "tarvemix",
                          load_package = "installed",
                          reporter = ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = TRUE)
invisible(res)
