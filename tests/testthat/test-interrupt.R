# SIGINT during a long native fit: the child session is back at its prompt
# quickly, the interrupted assignment never happened, and the next fit in
# the same session works.

skip_if_no_signals <- function() {
  skip_on_os("windows")  # no SIGINT to send to a child process
  skip_if(is.na(tools::SIGINT), "signals are not available")
}

# Inspection data: Weibull times seen at four visits with exponential gaps.
visits_setup <- c(
  "v <- t(apply(matrix(rexp(4 * n, 3), n), 1, cumsum)); k <- rowSums(v < t)",
  "left <- ifelse(k == 0, 0, v[cbind(1:n, pmax(k, 1))])",
  "right <- ifelse(k == 4, NA, v[cbind(1:n, pmin(k + 1, 4))])"
)
# Proportional-hazards data; with 4000 rows the reference fit runs for about
# 20 seconds.
ph_setup <- c(
  "set.seed(1); n <- 4000",
  "x1 <- rnorm(n); x2 <- rbinom(n, 1, 0.5); t <- sqrt(rexp(n) * exp(-0.5 * x1 + 0.5 * x2))",
  visits_setup,
  "d <- data.frame(left, right, x1, x2)"
)
# Univariate data; with 20000 rows lcfit runs for about 20 seconds.
uni_setup <- c("set.seed(2); n <- 20000; t <- rweibull(n, 2)", visits_setup)

test_that("SIGINT stops a long fit within 2 s and the session goes on", {
  skip_if_no_signals()
  r <- interrupt_child(
    ph_setup,
    'fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, engine = "reference")',
    'format(coef(lcph(Surv(left, right, type = "interval2") ~ x1, data = d[1:100, ])), digits = 15)',
    after = 1.5)
  expect_lt(r$latency, 2)
  expect_equal(trimws(r$fit_exists), "FALSE")
  # The next fit in the interrupted session gives what a fresh session gives.
  env <- new.env()
  eval(parse(text = ph_setup), env)
  fresh <- lcph(Surv(left, right, type = "interval2") ~ x1, data = env$d[1:100, ])
  expect_equal(as.numeric(strsplit(trimws(r$next_output), " +")[[1]]), unname(coef(fresh)),
               tolerance = 1e-12)
})

test_that("SIGINT stops a long lcfit fit within 2 s and the session goes on", {
  skip_if_no_signals()
  setup <- c(
    "set.seed(2); n <- 20000; t <- rweibull(n, 2)",
    "v <- t(apply(matrix(rexp(4 * n, 3), n), 1, cumsum)); k <- rowSums(v < t)",
    "left <- ifelse(k == 0, 0, v[cbind(1:n, pmax(k, 1))])",
    "right <- ifelse(k == 4, NA, v[cbind(1:n, pmin(k + 1, 4))])"
  )
  r <- interrupt_child(
    setup,
    'fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, engine = "reference")',
    'format(logLik(lcfit(Surv(left[1:200], right[1:200], type = "interval2") ~ 1)), digits = 15)',
    after = 1.5)
  expect_lt(r$latency, 2)
  expect_equal(trimws(r$fit_exists), "FALSE")
  env <- new.env()
  eval(parse(text = setup), env)
  fresh <- with(env, lcfit(Surv(left[1:200], right[1:200], type = "interval2") ~ 1))
  expect_equal(as.numeric(trimws(r$next_output)), as.numeric(logLik(fresh)), tolerance = 1e-12)
})

test_that("an interrupt reaches the caller's handler as an interrupt condition", {
  skip_if_no_signals()
  r <- interrupt_child(
    ph_setup,
    paste('fit <- tryCatch(lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,',
          'engine = "reference"),',
          'interrupt = function(e) "interrupted", error = function(e) "error")'),
    "fit", after = 1.5)
  expect_lt(r$latency, 2)
  expect_equal(trimws(r$fit_exists), "TRUE")
  expect_equal(trimws(r$next_output), "interrupted")
})
