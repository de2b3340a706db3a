# The LC_CoxPH entry: bad calls, and fits on simulated proportional-hazards
# data against the truth and against survival's estimators.

coxph_call <- function(args) {
  out <- capture.output(res <- do.call(.Call, c(list(tarvemix:::C_LC_CoxPH), args)))
  list(result = res, output = out)
}

small_args <- function() {
  x <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, 4, Inf)
  list(leftVals = c(0, 1, 2, 0.5, 3), rightVals = c(1, 1, 3, 2.5, Inf), gridX = x,
       gridB = ifelse(is.finite(x), -x, -Inf), actKnots = c(1L, 8L), moveKnots = FALSE,
       leftMass = 0, rightMass = 0,
       covarMat = cbind(c(0.5, -1, 0.2, 1, 0), c(1, 0, 0, 1, 1)))
}

test_that("bad calls get one line naming the entry and what is wrong, and NULL", {
  off_by_one_step <- small_args()
  off_by_one_step$leftVals[2] <- 1 * (1 + .Machine$double.eps)  # next double above 1
  right_off <- small_args()
  right_off$rightVals[3] <- 3.0000001
  both_faults <- off_by_one_step
  both_faults$covarMat <- both_faults$covarMat[-1, ]
  rows_only <- small_args()
  rows_only$covarMat <- rows_only$covarMat[-1, ]
  empty_grid <- small_args()
  empty_grid$gridX <- numeric(0)
  knot_at_inf <- small_args()
  knot_at_inf$actKnots <- c(1L, 9L)
  negative_mass <- small_args()
  negative_mass$leftMass <- -0.5
  masses_sum_to_one <- small_args()
  masses_sum_to_one$leftMass <- 0.5
  masses_sum_to_one$rightMass <- 0.5
  nan_mass <- small_args()
  nan_mass$rightMass <- NaN
  huge_covariates <- small_args()
  huge_covariates$covarMat <- huge_covariates$covarMat * 1e8
  nan_covariate <- small_args()
  nan_covariate$covarMat[2, 1] <- NaN
  # An exact time at the last grid position of a grid without an infinite
  # end: no survival beyond it.
  exact_at_end <- small_args()
  exact_at_end$gridX <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, 4)
  exact_at_end$gridB <- -exact_at_end$gridX
  exact_at_end$rightVals[5] <- 4
  exact_at_end$leftVals[5] <- 4
  unsorted <- small_args()
  unsorted$gridX[3:4] <- c(1.5, 1)
  nan_grid <- small_args()
  nan_grid$gridX[6] <- NaN
  nan_grid$rightVals[4] <- 3
  inner_inf <- small_args()
  inner_inf$gridX <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, Inf, Inf)
  inner_inf$rightVals[5] <- 3
  inverted <- small_args()
  inverted$leftVals[3] <- 3
  inverted$rightVals[3] <- 2
  nan_start <- small_args()
  nan_start$gridB[4] <- NaN
  cases <- list(
    list(off_by_one_step, "observation 2 has an end .* no element of 'gridX'"),
    list(right_off, "observation 3 has an end \\(3.00000009"),
    list(both_faults, "observation 2 has an end"),
    list(rows_only, "'covarMat' has 4 rows for 5 observations"),
    list(empty_grid, "'gridX' is empty"),
    list(knot_at_inf, "'actKnots' must point at finite grid positions"),
    list(negative_mass, "'leftMass' and 'rightMass' must be non-negative"),
    list(masses_sum_to_one, "with a sum below 1"),
    list(nan_mass, "must be non-negative"),
    list(huge_covariates, "'covarMat' has values beyond 1e3 in size: scale"),
    list(nan_covariate, "'covarMat' must hold finite values"),
    list(exact_at_end, "observation 5 is an exact time at the last grid position"),
    list(unsorted, "'gridX' must be strictly ascending"),
    list(nan_grid, "'gridX' must be finite except"),
    list(inner_inf, "'gridX' must be finite except"),
    list(inverted, "observation 3 has its left end above its right end"),
    list(nan_start, "'gridB' must not hold NaN"))
  for (case in cases) {
    got <- coxph_call(case[[1]])
    expect_null(got$result)
    expect_length(got$output, 1L)
    expect_match(got$output, paste0("^LC_CoxPH: .*", case[[2]]))
  }
  # With mass beyond the grid an exact time at its last position is fine.
  exact_at_end$rightMass <- 0.1
  got <- coxph_call(exact_at_end)
  expect_length(got$result, 5L)
  expect_true(is.finite(got$result[[3]]))
})

test_that("malformed arguments get one line and NULL, never a crash", {
  bad <- list(
    covarMat_without_dim = list(covarMat = c(0.5, -1, 0.2, 1, 0)),
    covarMat_integer = list(covarMat = matrix(1:10, 5, 2)),
    covarMat_3d = list(covarMat = array(0, c(5, 1, 2))),
    leftVals_integer = list(leftVals = c(0L, 1L, 2L, 0L, 3L)),
    rightVals_short = list(rightVals = c(1, 1)),
    gridB_short = list(gridB = c(0, -1)),
    knots_outside = list(actKnots = c(1L, 10L)),
    knots_zero = list(actKnots = c(0L, 3L)),
    knots_single = list(actKnots = 1L),
    knots_descending = list(actKnots = c(7L, 3L)),
    knots_double = list(actKnots = c(1, 8)),
    knots_NA = list(actKnots = c(1L, NA)),
    moveKnots_missing = list(moveKnots = logical(0)),
    leftMass_missing = list(leftMass = numeric(0)),
    rightMass_text = list(rightMass = "0"),
    infinite_end_short_grid = list(leftVals = 0, rightVals = Inf, gridX = c(0, Inf),
                                   gridB = c(0, -Inf), actKnots = c(1L, 2L),
                                   covarMat = matrix(1, 1, 1)))
  for (name in names(bad)) {
    args <- modifyList(small_args(), bad[[name]])
    got <- coxph_call(args)
    expect_null(got$result, label = name)
    expect_length(got$output, 1)
    expect_match(got$output, "^LC_CoxPH: ", label = name)
  }
})

test_that("interval-censored Weibull PH data: coefficients, matrix, knots", {
  beta <- c(0.5, -0.7)
  d <- simulate_ph_interval(500, beta, seed = 2)
  fit <- fit_ph(d$left, d$right, d$z, moveKnots = FALSE)
  expect_type(fit, "list")
  expect_length(fit, 5)
  knots <- fit[[1]]; values <- fit[[2]]; ll <- fit[[3]]; coefs <- fit[[4]]; H <- fit[[5]]
  expect_true(all(abs(coefs - beta) < 0.15))

  # The parametric Weibull fit of the same intervals is a close neighbour.
  L <- ifelse(d$left == 0, NA, d$left)
  R <- ifelse(is.finite(d$right), d$right, NA)
  wb <- survival::survreg(survival::Surv(L, R, type = "interval2") ~ d$z, dist = "weibull")
  expect_lt(max(abs(coefs - (-coef(wb)[-1] / wb$scale))), 0.05)

  expect_true(is.finite(ll))
  expect_length(knots, length(values))
  expect_false(is.unsorted(knots, strictly = TRUE))
  expect_true(all(knots %in% ph_grid(d$left, d$right)))
  expect_equal(dim(H), rep(2 + length(knots), 2))
  expect_equal(H, t(H))
  coef_block <- H[1:2, 1:2]
  expect_true(all(eigen(coef_block, symmetric = TRUE)$values < 0))

  # Knot moves on: also a fit, with at least one knot off the input grid.
  moved <- fit_ph(d$left, d$right, d$z, moveKnots = TRUE)
  expect_true(all(abs(moved[[4]] - beta) < 0.15))
  expect_true(is.finite(moved[[3]]))
  expect_false(all(moved[[1]] %in% ph_grid(d$left, d$right)))
  # NA counts as off, like FALSE.
  expect_identical(fit_ph(d$left, d$right, d$z, moveKnots = NA), fit)
})

test_that("exact times with a binary covariate agree with the partial likelihood", {
  d <- simulate_ph_exact(300, 0.8, seed = 3)
  x <- ph_grid(d$left, d$right, openEnd = TRUE)
  fit <- fit_ph(d$left, d$right, d$z, x = x)
  cox <- unname(coef(survival::coxph(survival::Surv(d$left) ~ d$z)))
  expect_equal(sign(fit[[4]]), sign(cox))
  expect_lt(abs(fit[[4]] - cox), 0.15)
})

test_that("without covariates the baseline fit matches the univariate fit", {
  set.seed(4)
  v <- round(rnorm(120), 1)
  x <- ph_grid(v, v)
  b <- rep(0, length(x))
  knots <- c(1L, length(x))
  ph <- fit_ph(v, v, matrix(numeric(0), length(v), 0), x = x, start = list(b = b, knots = knots))
  idx <- match(v, x)
  uni <- .Call(tarvemix:::C_uniVarLCCens, idx, idx, x, b, rep(1, length(v)), knots, FALSE)
  expect_identical(ph[[4]], numeric(0))
  expect_equal(dim(ph[[5]]), rep(length(ph[[1]]), 2))
  expect_lt(abs(ph[[3]] - uni[[3]]), 1e-6)
  # The returned knot values are normalised over the (finite) grid.
  mass <- sum(diff(ph[[1]]) * ifelse(abs(diff(ph[[2]])) < 1e-12, exp(ph[[2]][-1]),
                                       diff(exp(ph[[2]])) / diff(ph[[2]])))
  expect_equal(mass, 1, tolerance = 1e-8)
})

test_that("a start that is no distribution warns and still returns the list", {
  args <- small_args()
  args$gridB <- c(-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 0)  # rising into the right tail
  got <- coxph_call(args)
  expect_identical(got$output, paste(
    "LC_CoxPH: warning: the log-likelihood is not a number (the estimate gives some",
    "observation probability zero); the fit stopped there: start from a baseline that",
    "gives every observation positive probability"))
  expect_length(got$result, 5)
  expect_equal(got$result[[3]], -Inf)
  expect_length(got$result[[4]], 2)
})
