# SIGINT during a long fit of the Newton engine: the child session is back at
# its prompt quickly, the interrupted assignment never happened, the
# interrupt reaches a handler as an interrupt condition, and the next fit
# works. The data are sized from a timing in this process so that the
# child's fit runs for several seconds.

# The Newton engine is the default: these tests run it through the defaults.

newton_long_size <- function(fit_of, base = 1e5, seconds = 5, most = 1e7) {
  t <- system.time(fit_of(base))[["elapsed"]]
  n <- base * ceiling(seconds / max(t, 1e-3))
  if (n > most) skip("a fit long enough to interrupt would need too much data")
  n
}

test_that("SIGINT stops a long Newton lcfit within 2 s; the session goes on", {
  skip_on_os("windows")
  skip_if(is.na(tools::SIGINT), "signals are not available")
  n <- newton_long_size(function(n) {
    set.seed(4)
    lcfit(rnorm(n))
  })
  setup <- c("options(tarvemix.engine = \"newton\")", sprintf("set.seed(4); x <- rnorm(%d)", as.integer(n)))
  r <- interrupt_child(
    setup,
    'fit <- tryCatch(lcfit(x), interrupt = function(e) "interrupted")',
    'paste(fit, format(logLik(lcfit(x[1:300])), digits = 15))',
    after = 1.5)
  expect_lt(r$latency, 2)
  expect_equal(trimws(r$fit_exists), "TRUE")
  words <- strsplit(trimws(r$next_output), " +")[[1]]
  expect_identical(words[1], "interrupted")
  env <- new.env()
  eval(parse(text = setup), env)
  fresh <- lcfit(env$x[1:300])
  expect_equal(as.numeric(words[2]), as.numeric(logLik(fresh)), tolerance = 1e-12)
})

test_that("SIGINT stops a long Newton lcph within 2 s without a handler", {
  skip_on_os("windows")
  skip_if(is.na(tools::SIGINT), "signals are not available")
  make <- "x1 <- rnorm(n); t <- rexp(n) * exp(-0.5 * x1)"
  n <- newton_long_size(function(n) {
    set.seed(5)
    eval(parse(text = make))
    lcph(Surv(t) ~ x1)
  }, base = 2e4)
  setup <- c("options(tarvemix.engine = \"newton\")", sprintf("set.seed(5); n <- %d", as.integer(n)), make)
  r <- interrupt_child(setup, "fit <- lcph(Surv(t) ~ x1)",
                       "format(coef(lcph(Surv(t[1:300]) ~ x1[1:300])), digits = 15)",
                       after = 1.5)
  expect_lt(r$latency, 2)
  expect_equal(trimws(r$fit_exists), "FALSE")
  expect_match(trimws(r$next_output), "^-?[0-9.]+(e-?[0-9]+)?$")
})
