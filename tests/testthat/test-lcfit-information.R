# Exact derivatives of a log-concave distribution over its knot values,
# checked against differences of an independent likelihood.

uni_cases <- list(
  list(name = "bounded, intervals and exact values, weighted",
       knots = c(0, 1, 2.5, 4), phi = c(-2.5, -0.6, -1, -2.9), lt = FALSE, rt = FALSE,
       left = c(0, 0.5, 1, 1.7, 2, 3, 0.2, 1.3, 2.2, 3.9),
       right = c(0.7, 1.5, 1, 3.1, 4, 3, 2, 1.3, 2.9, 4),
       weight = c(1, 2, 1, 0.5, 3, 1, 1, 2, 1, 1)),
  list(name = "right tail, right-censored",
       knots = c(0, 0.8, 2, 3), phi = c(-2, -0.5, -0.9, -2.2), lt = FALSE, rt = TRUE,
       left = c(0, 0.4, 1, 2.5, 3, 1.5, 0.8, 2, 0.3),
       right = c(1, 0.4, 2.5, Inf, Inf, 1.5, 3, 3, 2), weight = 1),
  list(name = "both tails, open ends on both sides",
       knots = c(-1, 0, 0.5, 1.5), phi = c(-2, -0.7, -0.8, -2.5), lt = TRUE, rt = TRUE,
       left = c(-Inf, -Inf, -1, 0, 0.2, 1, 1.5, -0.5, 0.5),
       right = c(-1, 0.5, 0, 0.5, 0.2, Inf, Inf, 1.5, 0.5), weight = c(2, 1, 1, 1, 1, 3, 1, 1, 1))
)

test_that("log-likelihood, gradient and second derivatives match an independent likelihood", {
  ns <- asNamespace("tarvemix")
  for (cs in uni_cases) {
    w <- rep_len(cs$weight, length(cs$left))
    f <- function(phi) pl_loglik(cs$knots, phi, cs$lt, cs$rt, cs$left, cs$right, w)
    # Unnormalised values: the result must not depend on the shift.
    r <- ns$lc_loglik_derivs(cs$knots, cs$phi + 0.3, cs$lt, cs$rt, cs$left, cs$right, w)
    expect_equal(r$loglik, f(cs$phi), tolerance = 1e-11, info = cs$name)
    expect_equal(r$gradient, num_grad(f, cs$phi), tolerance = 1e-7, info = cs$name)
    expect_equal(r$hessian, num_hessian(f, cs$phi), tolerance = 1e-5, info = cs$name)
    expect_lt(max(abs(r$hessian %*% rep(1, length(cs$phi)))), 1e-10 * max(abs(r$hessian)))
  }
})

test_that("log survival and its gradient are right inside, at the knots and in the tails", {
  ns <- asNamespace("tarvemix")
  for (cs in uni_cases) {
    lo <- if (cs$lt) -3 else cs$knots[1L] + 0.01
    hi <- if (cs$rt) 12 else cs$knots[length(cs$knots)] - 0.01
    t <- c(lo, cs$knots[-c(1L, length(cs$knots))], (cs$knots[-1L] + cs$knots[-length(cs$knots)]) / 2, hi)
    g <- ns$lc_log_survival_grad(cs$knots, cs$phi, cs$lt, cs$rt, t)
    for (i in seq_along(t)) {
      f <- function(phi) log(pl_survival(cs$knots, phi, cs$lt, cs$rt, t[i]))
      expect_equal(g$value[i], f(cs$phi), tolerance = 1e-11, info = paste(cs$name, t[i]))
      expect_equal(g$grad[i, ], num_grad(f, cs$phi), tolerance = 1e-6,
                   info = paste(cs$name, t[i]))
    }
  }
  # Far in a right tail the survival is tiny; its log stays exact.
  g <- ns$lc_log_survival_grad(c(0, 1), c(0, -1), FALSE, TRUE, 700)
  expect_equal(g$value, -700, tolerance = 1e-12)
  expect_equal(g$grad[1L, ], c(-700, 700), tolerance = 1e-10)
})

test_that("a fit's log-likelihood is the one differentiated, and its score vanishes", {
  # The closed forms on the reference engine's fits, whose tails continue
  # their end segments (Newton fits: test-newton-bands.R).
  withr::local_options(tarvemix.engine = "reference")
  ns <- asNamespace("tarvemix")
  fits <- list(
    cosmesis = lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis),
    both_tails = local({
      set.seed(2)
      x <- rnorm(60)
      left <- floor(2 * x) / 2
      right <- left + 0.5
      left[x < -1] <- NA
      right[x > 1] <- NA
      lcfit(cbind(left, right))
    }),
    exact = local({
      set.seed(4)
      lcfit(rgamma(50, 3))
    })
  )
  for (name in names(fits)) {
    fit <- fits[[name]]
    d <- fit$dist
    ob <- fit$observations
    r <- ns$lc_loglik_derivs(d$knots, d$logdens, d$left_tail, d$right_tail,
                             ob$left, ob$right, ob$weight)
    expect_equal(r$loglik, fit$loglik, tolerance = 1e-8, info = name)
    expect_lt(max(abs(r$gradient)), 1e-3 * sum(ob$weight))
  }
})

test_that("variances of distribution functionals do not depend on the knot held fixed", {
  # The closed forms on the reference engine's fits, whose tails continue
  # their end segments (Newton fits: test-newton-bands.R).
  withr::local_options(tarvemix.engine = "reference")
  ns <- asNamespace("tarvemix")
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  d <- fit$dist
  ob <- fit$observations
  h <- ns$lc_loglik_derivs(d$knots, d$logdens, d$left_tail, d$right_tail,
                           ob$left, ob$right, ob$weight)$hessian
  g <- ns$lc_log_survival_grad(d$knots, d$logdens, d$left_tail, d$right_tail, c(10, 30, 50))$grad
  layout <- ns$lc_param_layout(d, c(FALSE, FALSE), ob$left, ob$right)
  v <- ns$information_covariance(h, layout)$var
  for (j in seq_along(d$knots)) {
    expect_equal(rowSums((g %*% v) * g), rowSums((g %*% num_covariance(h, j)) * g),
                 tolerance = 1e-6, info = paste("knot", j, "held"))
  }
  # A matrix that is not negative semi-definite gives no covariance.
  flipped <- ns$information_covariance(-h %*% diag(c(-1, rep(1, nrow(h) - 1L))), layout)
  expect_null(flipped$var)
  expect_identical(flipped$reason, "not positive definite")
})

test_that("directions that no observation determines are held fixed, of either sign near 0", {
  ns <- asNamespace("tarvemix")
  q <- qr.Q(qr(matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 1), 3)))
  info_with <- function(flat) {
    h <- matrix(0, 4, 4)
    h[1:3, 1:3] <- -(q %*% diag(c(2, 0.5, flat)) %*% t(q))
    h
  }
  # Along a determined direction u = I (u / 2) every generalised inverse V
  # of the information I gives u' V u = (u / 2)' I (u / 2) = 1 / 2.
  layout <- plain_layout(4L, top = 4L)
  for (flat in c(0, 3e-7, -3e-6)) {
    v <- ns$information_covariance(info_with(flat), layout)$var
    expect_equal(drop(t(q[, 1]) %*% v[1:3, 1:3] %*% q[, 1]), 0.5, tolerance = 1e-4,
                 info = paste("flat", flat))
    expect_equal(v[4, ], numeric(4))
  }
  expect_null(ns$information_covariance(info_with(-1e-2), layout)$var)
})
