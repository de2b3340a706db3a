# SIGINT during a long native fit of the reference engine: the child session
# is back at its prompt quickly, the interrupted assignment never happened,
# and the next fit in the same session works.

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
ph_long <- 'lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, engine = "reference")'
ph_next <- 'coef(lcph(Surv(left, right, type = "interval2") ~ x1, data = d[1:100, ]))'
# Univariate data; with 20000 rows lcfit runs for about 20 seconds.
uni_setup <- c("set.seed(2); n <- 20000; t <- rweibull(n, 2)", visits_setup)

test_that("SIGINT stops a long fit within 2 s and the session goes on", {
  expect_interrupt_recovers(ph_setup, paste("fit <-", ph_long), ph_next)
})

test_that("SIGINT stops a long lcfit fit within 2 s and the session goes on", {
  expect_interrupt_recovers(
    uni_setup,
    'fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, engine = "reference")',
    'as.numeric(logLik(lcfit(Surv(left[1:200], right[1:200], type = "interval2") ~ 1)))')
})

test_that("an interrupt reaches the caller's handler as an interrupt condition", {
  expect_interrupt_recovers(
    ph_setup,
    paste0("fit <- tryCatch(", ph_long, ', interrupt = function(e) "interrupted", ',
           'error = function(e) "error")'),
    ph_next, handled = "interrupted")
})
