# Runs the testthat suite against the package installed in the private
# library (R_LIBS), failing on any failed test.
library(testthat)
# The oracle comparisons skip where logcondens is missing; under make test
# it must be there, so that they run rather than skip.
if (!requireNamespace("logcondens", quietly = TRUE))
  stop("the test oracle logcondens is not installed (make deps installs it)")
res <- testthat::test_dir("tests/testthat", package = "tarvemix",
                          load_package = "installed",
                          reporter = ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = TRUE)
invisible(res)
