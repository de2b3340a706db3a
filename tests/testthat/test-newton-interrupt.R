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
  skip_if_no_signals()
  n <- newton_long_size(function(n) {
    set.seed(4)
    lcfit(rnorm(n))
  })
  expect_interrupt_recovers(
    c("options(tarvemix.engine = \"newton\")", sprintf("set.seed(4); x <- rnorm(%d)", as.integer(n))),
    'fit <- tryCatch(lcfit(x), interrupt = function(e) "interrupted")',
    "as.numeric(logLik(lcfit(x[1:300])))",
    handled = "interrupted")
})

test_that("SIGINT stops a long Newton lcph within 2 s without a handler", {
  skip_if_no_signals()
  # The largest time censored, so that the likelihood has a maximum (and
  # lcph does not warn that it has none).
  make <- paste("x1 <- rnorm(n); t <- rexp(n) * exp(-0.5 * x1);",
                "st <- replace(rep(1, n), which.max(t), 0)")
  n <- newton_long_size(function(n) {
    set.seed(5)
    eval(parse(text = make))
    lcph(Surv(t, st) ~ x1)
  }, base = 2e4)
  expect_interrupt_recovers(
    c("options(tarvemix.engine = \"newton\")", sprintf("set.seed(5); n <- %d", as.integer(n)), make),
    "fit <- lcph(Surv(t, st) ~ x1)",
    "coef(lcph(Surv(t[1:300], replace(st[1:300], which.max(t[1:300]), 0)) ~ x1[1:300]))")
})
